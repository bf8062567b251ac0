/*
 * Runs runTransformCommand on form fields held in memory and checks the texts it leaves as well as
 * the order of its reads and writes. A form filled with the worked star is handed to the command,
 * which reaches it through the FormFields interface, so each access lands in the log. Tests that
 * run the command twice keep the same form, since what survives from the first run is the point.
 * The log keeps growing across runs and has to be cleared before a later run is compared.
 */
#include "form/transform_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "form/field_table.h"
#include "form_test_support.h"

namespace quelmar {
namespace {

// In-memory fields that log every read and write, and honour the copy
// capacity exactly as a window's GetDlgItemText does.
class RecordingFields final : public FormFields {
 public:
  std::map<int, std::string> text;
  // Mutable because reads are logged too, and copyFieldText is const.
  mutable std::vector<std::string> log;

  std::size_t copyFieldText(int fieldId, char* buffer, std::size_t capacity) const override {
    log.push_back("get " + std::to_string(fieldId));
    // A field that was never filled reads as empty, and looking it up adds no entry to the map.
    const std::string& value = text.count(fieldId) ? text.at(fieldId) : empty_;
    // One byte is kept for the terminator, so capacity has to be at least 1.
    const std::size_t n = std::min(value.size(), capacity - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return n;
  }
  void setFieldText(int fieldId, const char* value) override {
    log.push_back("set " + std::to_string(fieldId) + " " + value);
    text[fieldId] = value;
  }

 private:
  std::string empty_;
};

RecordingFields workedStarForm() {
  RecordingFields fields;
  for (std::size_t k = 0; k < 4; ++k) {
    fields.text[kInputFieldIds[k]] = std::string(testing_support::kWorkedStarInputs[k]);
    fields.text[kInputFieldIds[k + 4]] = std::string(testing_support::kWorkedStarInputs[k + 4]);
  }
  return fields;
}

TEST(TransformCommand, WorkedStarEffectsInOrder) {
  RecordingFields fields = workedStarForm();
  runTransformCommand(fields);
  // The second blank is the text itself: the message is set to one space before the first field is
  // read.
  std::vector<std::string> expected = {"set 1011  "};
  for (int id : {1000, 1001, 1002, 1003, 1017, 1018, 1019, 1020}) {
    expected.push_back("get " + std::to_string(id));
  }
  // The order of kWorkedStarResults, which is not numeric: 1031 is written before 1029.
  const int order[] = {1005, 1006, 1007, 1008, 1009, 1012, 1013, 1014, 1015,
                       1027, 1028, 1031, 1029, 1030, 1022, 1023, 1025, 1026};
  for (std::size_t k = 0; k < 18; ++k) {
    expected.push_back("set " + std::to_string(order[k]) + " " +
                       std::string(testing_support::kWorkedStarResults[k]));
  }
  expected.push_back("set 1011 Completed");
  EXPECT_EQ(fields.log, expected);
}

TEST(TransformCommand, ErrorStopsReadingAndLeavesResults) {
  RecordingFields fields = workedStarForm();
  runTransformCommand(fields);
  const std::map<int, std::string> afterSuccess = fields.text;

  fields.text[IDC_G_PRIME] = "";
  fields.text[IDC_R_PRIME] = "also bad";
  fields.log.clear();
  runTransformCommand(fields);
  // r' is bad as well, but the log ends its reads at 1001, so the message can only name g'.
  EXPECT_EQ(fields.log, (std::vector<std::string>{"set 1011  ", "get 1000", "get 1001",
                                                  "set 1011 Error with g'"}));
  for (int id : kResultFieldIds) EXPECT_EQ(fields.text[id], afterSuccess.at(id)) << id;
}

TEST(TransformCommand, AbsentUncertaintyClearsAnEarlierValue) {
  RecordingFields fields = workedStarForm();
  runTransformCommand(fields);
  // An uncertainty has to lie below 1, so 1.5 counts as absent. Only the results that rest on di'
  // turn to one space; dB keeps its value.
  fields.text[IDC_DI_PRIME] = "1.5";
  runTransformCommand(fields);
  EXPECT_EQ(fields.text[IDC_DRC_IC], " ");
  EXPECT_EQ(fields.text[IDC_DIC], " ");
  EXPECT_EQ(fields.text[IDC_DB], "0.039");
}

TEST(TransformCommand, LongFieldTextNeitherOverrunsNorFails) {
  RecordingFields fields = workedStarForm();
  // The part that fits the working buffer still starts with 16.5 and reads as a number.
  fields.text[IDC_U_PRIME] = "16.5" + std::string(5000, '7');
  fields.text[IDC_DU_PRIME] = std::string(300, ' ') + "0.05";
  runTransformCommand(fields);
  EXPECT_EQ(fields.text[IDC_MESSAGE], "Completed");
  EXPECT_EQ(fields.text[IDC_DU_B], " ");              // du' lay beyond the working buffer
  EXPECT_EQ(fields.text[IDC_U_PRIME].size(), 5004u);  // inputs are never written
}

}  // namespace
}  // namespace quelmar
