// The main dialog, driven as a user drives it: real widgets, keys through
// the focus widget, mouse clicks on the buttons.
#include "shell/transform_dlg.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <array>
#include <clocale>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "form/field_table.h"
#include "form_test_support.h"
#include "observed_app.h"
#include "platform/dialog_template.h"
#include "platform/win_app.h"
#include "shell/about_text.h"
#include "window_test_support.h"

namespace quelmar {
namespace {

using testing_support::DialogUnderTest;
using testing_support::focusedControlId;
using testing_support::kWorkedStarInputs;
using testing_support::kWorkedStarResults;
using testing_support::pressKey;
using testing_support::runDialog;
using testing_support::typeText;

// Types the worked star into the eight input fields, moving with Tab.
void typeWorkedStar() {
  // Keys go to whatever has the focus, so the focus has to be in u' at the start, and the order of
  // kWorkedStarInputs has to match the tab order of the fields.
  for (std::string_view text : kWorkedStarInputs) {
    typeText(std::string(text).c_str());
    pressKey(Qt::Key_Tab);
  }
}

void click(DialogUnderTest& dialog, int id) {
  QTest::mouseClick(dialog.control(id), Qt::LeftButton);
}

// Reads the texts from the widgets themselves, so it covers the way from the calculation to the
// screen.
void expectWorkedStarResults(const DialogUnderTest& dialog) {
  for (std::size_t k = 0; k < kResultFieldCount; ++k) {
    EXPECT_EQ(dialog.text(kResultFieldIds[k]), kWorkedStarResults[k])
        << "field " << kResultFieldIds[k];
  }
}

TEST(TransformDialog, WorkedStarTypedAndTransformedByMouse) {
  DialogUnderTest dialog;
  // The script runs while the dialog is up and closes it with its last key; runDialog then hands
  // back the code the dialog ended with.
  const INT_PTR result = runDialog(dialog, [&] {
    EXPECT_EQ(focusedControlId(), IDC_U_PRIME);
    typeWorkedStar();
    click(dialog, IDC_TRANSFORM);
    expectWorkedStarResults(dialog);
    EXPECT_EQ(dialog.text(IDC_MESSAGE), "Completed");
    pressKey(Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST(TransformDialog, AboutTwiceThenTransform) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    click(dialog, IDC_ABOUT);
    // The second click shows that the About text replaces the message and is not appended to it.
    click(dialog, IDC_ABOUT);
    EXPECT_EQ(dialog.text(IDC_MESSAGE), kAboutText);
    auto* area = qobject_cast<QPlainTextEdit*>(dialog.control(IDC_MESSAGE));
    ASSERT_NE(area, nullptr);
    // Each line of the text is a block of the document. Blocks count from 0, so block 3 below is
    // the fourth line.
    EXPECT_EQ(area->document()->blockCount(), 8) << "line breaks show as line breaks";
    EXPECT_EQ(area->document()->findBlockByNumber(3).text().toStdString(),
              "Reference: Zuzov et al (2002) AJ 123 2121. ");
    // The error has to replace the About text, while the results stay empty because no run has
    // succeeded yet.
    click(dialog, IDC_TRANSFORM);  // nothing typed
    EXPECT_EQ(dialog.text(IDC_MESSAGE), "Error with u'");
    for (int id : kResultFieldIds) EXPECT_EQ(dialog.text(id), "") << id;
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, AboutAfterTransformKeepsTheResults) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    typeWorkedStar();
    click(dialog, IDC_TRANSFORM);
    // About may write to the message area only; the eighteen results have to outlive it.
    click(dialog, IDC_ABOUT);
    EXPECT_EQ(dialog.text(IDC_MESSAGE), kAboutText);
    expectWorkedStarResults(dialog);
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, EnterInAFieldEndsAsOkWithoutTransforming) {
  DialogUnderTest dialog;
  const INT_PTR result = runDialog(dialog, [&] {
    typeWorkedStar();
    // Typing leaves the focus on Transform, where Enter would press that button. The click takes
    // it back into a field, where Enter means OK.
    QTest::mouseClick(dialog.control(IDC_U_PRIME), Qt::LeftButton);
    ASSERT_EQ(focusedControlId(), IDC_U_PRIME);
    pressKey(Qt::Key_Return);
  });
  EXPECT_EQ(result, IDOK);
  // An empty U at the moment of OK shows that Enter computed nothing, although all the inputs were
  // filled.
  EXPECT_EQ(dialog.uAtOk, "");
}

TEST(TransformDialog, EscapeCancelAndTheCloseBoxEndAsCancel) {
  const std::vector<std::pair<const char*, std::function<void(DialogUnderTest&)>>> ways = {
      {"Escape", [](DialogUnderTest&) { pressKey(Qt::Key_Escape); }},
      {"Cancel button", [](DialogUnderTest& d) { click(d, IDCANCEL); }},
      {"close box", [](DialogUnderTest& d) { d.window()->close(); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    // Each way ends its run, so each one needs a dialog of its own.
    DialogUnderTest dialog;
    EXPECT_EQ(runDialog(dialog, [&] { way(dialog); }), IDCANCEL);
  }
}

TEST(TransformDialog, SpaceAndEnterPressTheFocusedButton) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    typeWorkedStar();  // eight Tabs: the focus is on Transform
    ASSERT_EQ(focusedControlId(), IDC_TRANSFORM);
    pressKey(Qt::Key_Space);
    EXPECT_EQ(dialog.text(IDC_MESSAGE), "Completed");
    EXPECT_TRUE(dialog.window()->isVisible());

    // On a focused button Enter has to press it. If it were taken as OK, as it is in a field, the
    // window would close and the checks below would fail.
    dialog.control(IDC_ABOUT)->setFocus();
    pressKey(Qt::Key_Return);
    EXPECT_EQ(dialog.text(IDC_MESSAGE), kAboutText);
    EXPECT_TRUE(dialog.window()->isVisible());
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, TabVisitsTheTabStopsInOrder) {
  // Thirty stops: the eight inputs, Transform and Cancel, then the read-only fields and the
  // remaining button. Read-only fields take the focus too.
  const std::vector<int> expected = {1000, 1001, 1002, 1003, 1017, 1018, 1019, 1020, 1010, 2,
                                     1005, 1006, 1007, 1008, 1009, 1011, 1012, 1013, 1014, 1015,
                                     1016, 1022, 1023, 1025, 1026, 1027, 1028, 1029, 1030, 1031};
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    std::vector<int> visited;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      // The focus is noted before each Tab, so the first entry is where the dialog starts and the
      // thirtieth Tab has to lead back to u'.
      visited.push_back(focusedControlId());
      pressKey(Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(focusedControlId(), IDC_U_PRIME) << "Tab wraps around";
    // Backwards from the first stop the focus has to wrap to the last one, 1031.
    pressKey(Qt::Key_Backtab);
    EXPECT_EQ(focusedControlId(), IDC_DV);
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, ArrowsMoveWithinTheButtonsGroup) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    // The first group runs from u' to the Cancel button.
    dialog.control(IDC_TRANSFORM)->setFocus();
    // Down and Right both mean the next control and Up the previous one. None of them may leave
    // the group, unlike Tab.
    pressKey(Qt::Key_Down);
    EXPECT_EQ(focusedControlId(), IDCANCEL);
    pressKey(Qt::Key_Right);
    EXPECT_EQ(focusedControlId(), IDC_U_PRIME) << "wraps to the group's first control";
    dialog.control(IDC_TRANSFORM)->setFocus();
    pressKey(Qt::Key_Up);
    EXPECT_EQ(focusedControlId(), IDC_DI_PRIME);
    // About's group: the "Rc-Ic" label, its field and the colours before it.
    dialog.control(IDC_ABOUT)->setFocus();
    pressKey(Qt::Key_Down);
    // The group wraps from About back to U-B, where Tab would go on to the uncertainties.
    EXPECT_EQ(focusedControlId(), IDC_U_B);
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, F1ReachesTheApplicationsHelpAndChangesNothing) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    typeWorkedStar();
    click(dialog, IDC_TRANSFORM);
    EXPECT_TRUE(testing_support::programRoutesHelp());
    // The counter belongs to the application object, which outlives the single test, so only the
    // difference counts.
    const int before = testing_support::observedApp().helpRequests;
    pressKey(Qt::Key_F1);
    EXPECT_EQ(testing_support::observedApp().helpRequests, before + 1);
    EXPECT_EQ(dialog.text(IDC_MESSAGE), "Completed");
    EXPECT_TRUE(dialog.window()->isVisible());
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, LayoutFollowsTheTemplateInDialogUnits) {
  const platform::DialogTemplate* layout = platform::findDialogTemplate(IDD_TRANSFORM_DIALOG);
  ASSERT_NE(layout, nullptr);
  // The loop below uses this count to index the children, so a mismatch has to stop the test here.
  ASSERT_EQ(layout->controlCount, 57u);
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    QWidget* window = dialog.window();
    EXPECT_EQ(QFontInfo(window->font()).family().toStdString(), "DejaVu Sans Condensed")
        << "install fonts-dejavu-extra";
    // All pixel numbers in this test rest on these base units, which come from the dialog's font;
    // another font would change every one of them.
    ASSERT_EQ(dialog.templateDialog()->baseUnits(), QSize(6, 13));
    // The template's 324 by 158 units become 324 * 6 / 4 = 486 and 158 * 13 / 8 = 256.75, rounded
    // to 257.
    EXPECT_EQ(window->size(), QSize(486, 257));

    // Children come in the order of their creation, which has to be the template's order, so child
    // k belongs to control k. Only direct children count, because the message area has inner
    // widgets of its own.
    const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 57);
    for (std::size_t k = 0; k < layout->controlCount; ++k) {
      const platform::DialogControlTemplate& c = layout->controls[k];
      QWidget* widget = children[static_cast<int>(k)];
      SCOPED_TRACE(std::string(c.text) + " id " + std::to_string(c.id));
      EXPECT_EQ(widget->property("quelmarControlId").toInt(), c.id);
      // x and width in quarters of the 6-pixel base unit, y and height in
      // eighths of the 13-pixel one, rounded half up (every value is positive).
      const auto across = [](int du) { return (du * 6 + 2) / 4; };
      // Adding half the divisor before the integer division rounds: 30 units down are 48.75
      // pixels, and (390 + 4) / 8 gives 49.
      const auto down = [](int du) { return (du * 13 + 4) / 8; };
      const QRect expected(across(c.x), down(c.y), across(c.cx), down(c.cy));
      EXPECT_EQ(widget->geometry(), expected);
      // Every caption fits its control, at any display scaling.
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        // A label may be up to three pixels lower than the font's line height.
        EXPECT_LE(label->fontMetrics().height(), label->height() + 3);
      }
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width());
      }
    }
    // Fixed pixel numbers as a second check, which does not depend on the template's values or on
    // the formulas above.
    EXPECT_EQ(dialog.control(IDC_MESSAGE)->geometry(), QRect(11, 159, 465, 49));
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, StyleBitsDriveTheFields) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    for (int id : kInputFieldIds) {
      auto* field = qobject_cast<QLineEdit*>(dialog.control(id));
      // The cast gives null for any other kind of widget, so this also checks that the control is
      // a single-line field.
      ASSERT_NE(field, nullptr);
      EXPECT_FALSE(field->isReadOnly());
      EXPECT_TRUE(field->hasFrame());
    }
    for (int id : kResultFieldIds) {
      auto* field = qobject_cast<QLineEdit*>(dialog.control(id));
      ASSERT_NE(field, nullptr) << id;
      EXPECT_TRUE(field->isReadOnly()) << id;
    }
    auto* area = qobject_cast<QPlainTextEdit*>(dialog.control(IDC_MESSAGE));
    ASSERT_NE(area, nullptr) << "the message area is multi-line";
    EXPECT_TRUE(area->isReadOnly());
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // An edit field shows no caption of its own, so assistive tools depend on this name to tell
    // the fields apart.
    EXPECT_EQ(dialog.control(IDC_U_PRIME)->accessibleName().toStdString(), "u'");
    EXPECT_EQ(dialog.control(IDC_DU_PRIME)->accessibleName().toStdString(), "uncertainty of u'");
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, FixedSizeWindowWithItsIconAndCaption) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    QWidget* window = dialog.window();
    EXPECT_EQ(window->windowTitle().toStdString(), "Quelmar");
    // Equal bounds pin the size whatever the window manager offers.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window cannot be resized";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(64, 64)));
    pressKey(Qt::Key_Escape);
  });
}

TEST(TransformDialog, CommaDecimalLocaleChangesNoNumber) {
  if (!testing_support::switchToCommaDecimalLocale()) GTEST_SKIP() << "no comma-decimal locale";
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    typeWorkedStar();
    click(dialog, IDC_TRANSFORM);
    // The results have to keep their decimal point even though the C library now prints a comma.
    expectWorkedStarResults(dialog);
    // What a user of this locale types: a decimal comma is no number.
    QLineEdit* u = qobject_cast<QLineEdit*>(dialog.control(IDC_U_PRIME));
    // Selecting the old text first makes the typed text replace it.
    u->setFocus();
    u->selectAll();
    typeText("16,5");
    click(dialog, IDC_TRANSFORM);
    // The field is refused as a whole, not read as 16 up to the comma. The results below are still
    // those of the run before.
    EXPECT_EQ(dialog.text(IDC_MESSAGE), "Error with u'");
    expectWorkedStarResults(dialog);
    pressKey(Qt::Key_Escape);
  });
  // The locale belongs to the whole process, and later tests expect "C".
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quelmar
