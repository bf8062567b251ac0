#include "result_texts.h"

namespace quelmar {

ResultTexts formatResults(const JohnsonCousinsMagnitudes& jc,
                          const JohnsonCousinsUncertainties& djc) {
  ResultTexts texts;
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    const ResultQuantity& quantity = kResultQuantities[k];
    texts[k] = resultText(quantity, quantity.valueIn(jc, djc));
  }
  return texts;
}

}  // namespace quelmar
