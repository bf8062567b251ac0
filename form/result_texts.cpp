#include "result_texts.h"

#include <utility>

namespace quelmar {

namespace {

// Each quantity by its constant index, so that its member is a constant too.
template <std::size_t... K>
ResultTexts formatEach(const JohnsonCousinsMagnitudes& jc, const JohnsonCousinsUncertainties& djc,
                       std::index_sequence<K...>) {
  return {resultText(kResultQuantities[K], kResultQuantities[K].valueIn(jc, djc))...};
}

}  // namespace

ResultTexts formatResults(const JohnsonCousinsMagnitudes& jc,
                          const JohnsonCousinsUncertainties& djc) {
  return formatEach(jc, djc, std::make_index_sequence<kResultFieldCount>());
}

}  // namespace quelmar
