// How the Qt backend presents the dialog, at every display scale the suite
// runs at (1x, 1.5x, 2x, 3x): frames, the message area's scroll bar, word
// selection, and what the accessibility tree says of each control.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cmath>
#include <set>
#include <string>

#include "form/field_table.h"
#include "form/quantities.h"
#include "form_test_support.h"
#include "window_test_support.h"

namespace quelmar {
namespace {

using testing_support::DialogUnderTest;
using testing_support::runDialog;

// Whether any device pixel along the band (a column or a row one logical
// pixel wide, inside the control's edge) differs from the window's face:
// for a field painted on the face colour, only its frame can.
bool edgeShows(const QImage& image, const QRect& band, QRgb face) {
  for (int y = band.top(); y <= band.bottom(); ++y) {
    for (int x = band.left(); x <= band.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (std::abs(qRed(pixel) - qRed(face)) + std::abs(qGreen(pixel) - qGreen(face)) +
              std::abs(qBlue(pixel) - qBlue(face)) >
          30) {
        return true;
      }
    }
  }
  return false;
}

TEST(QtDialog, EveryReadOnlyFieldShowsItsFrame) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    const QImage image = dialog.window()->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    const QRgb face = dialog.window()->palette().color(QPalette::Window).rgb();
    std::vector<int> ids(kResultFieldIds.begin(), kResultFieldIds.end());
    ids.push_back(IDC_MESSAGE);
    for (int id : ids) {
      SCOPED_TRACE("field " + std::to_string(id) + " at scale " + std::to_string(scale));
      const QRect g = dialog.control(id)->geometry();
      const auto device = [&](double v) { return static_cast<int>(v * scale); };
      const int middleX = device(g.center().x()), middleY = device(g.center().y());
      // A frame line lands on one of the device pixels under its logical one.
      const int band = static_cast<int>(std::ceil(scale)) + 1;
      EXPECT_TRUE(edgeShows(image, {device(g.left()), middleY, band, 1}, face)) << "left";
      EXPECT_TRUE(edgeShows(image, {device(g.right() + 1) - band, middleY, band, 1}, face))
          << "right";
      EXPECT_TRUE(edgeShows(image, {middleX, device(g.top()), 1, band}, face)) << "top";
      EXPECT_TRUE(edgeShows(image, {middleX, device(g.bottom() + 1) - band, 1, band}, face))
          << "bottom";
    }
    testing_support::pressKey(Qt::Key_Escape);
  });
}

TEST(QtDialog, MessageAreaScrollBarPagesAndDrags) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    QTest::mouseClick(dialog.control(IDC_ABOUT), Qt::LeftButton);
    auto* area = qobject_cast<QPlainTextEdit*>(dialog.control(IDC_MESSAGE));
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "eight lines in a three-line area";
    const int arrow = bar->width();  // the arrow buttons are as tall as the bar is wide
    ASSERT_GT(bar->height(), 2 * arrow + 10);

    // A click in the track below the slider pages down.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(arrow / 2, bar->height() - arrow - 2));
    EXPECT_GT(bar->value(), 0);
    // The slider, back at the top, can be dragged to the bottom.
    bar->setValue(0);
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(arrow / 2, arrow + 3));
    QTest::mouseMove(bar, QPoint(arrow / 2, bar->height() - arrow - 1));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(arrow / 2, bar->height() - arrow - 1));
    EXPECT_EQ(bar->value(), bar->maximum());
    testing_support::pressKey(Qt::Key_Escape);
  });
}

TEST(QtDialog, DoubleClickSelectsTheWholeNumber) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    QTest::mouseClick(dialog.control(IDC_U_PRIME), Qt::LeftButton);
    testing_support::typeText("16.5");
    for (int k = 0; k < 3; ++k) {
      testing_support::pressKey(Qt::Key_Tab);
      testing_support::typeText(std::string(testing_support::kWorkedStarInputs[k + 1]).c_str());
    }
    QTest::mouseClick(dialog.control(IDC_TRANSFORM), Qt::LeftButton);
    for (const auto& [id, whole] : {std::pair{IDC_U, "15.750"}, {IDC_U_B, "0.145"}}) {
      auto* field = qobject_cast<QLineEdit*>(dialog.control(id));
      // On the digits after the point, where a word would otherwise end.
      const int x = field->width() / 2 - 2;
      QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(x, field->height() / 2));
      EXPECT_EQ(field->selectedText().toStdString(), whole) << id;
    }
    testing_support::pressKey(Qt::Key_Escape);
  });
}

TEST(QtDialog, FieldsAreNamedLabelledAndSayWhetherTheyAreEditable) {
  DialogUnderTest dialog;
  runDialog(dialog, [&] {
    // Checks a field and returns the name of its label.
    const auto expectField = [&](int id, std::string_view name, bool result) -> std::string {
      SCOPED_TRACE(std::string(name));
      QAccessibleInterface* field = QAccessible::queryAccessibleInterface(dialog.control(id));
      if (field == nullptr) {
        ADD_FAILURE() << "no accessible interface";
        return {};
      }
      EXPECT_EQ(field->text(QAccessible::Name).toStdString(), name);
      EXPECT_EQ(field->state().readOnly, result);
      EXPECT_EQ(field->state().editable, !result);
      const auto labels = field->relations(QAccessible::Label);
      EXPECT_EQ(labels.size(), 1) << "labelled by the label before it";
      if (labels.size() != 1) return {};
      EXPECT_NE(qobject_cast<QLabel*>(labels.front().first->object()), nullptr);
      return labels.front().first->text(QAccessible::Name).toStdString();
    };
    std::set<std::string> uncertaintyLabels;
    for (const InputQuantity& input : kInputQuantities) {
      const std::string label = expectField(input.fieldId, input.accessibleName, false);
      if (input.isUncertainty) uncertaintyLabels.insert(label);
    }
    for (const ResultQuantity& result : kResultQuantities) {
      const std::string label = expectField(result.fieldId, result.accessibleName, true);
      if (result.isUncertainty()) uncertaintyLabels.insert(label);
    }
    // Each "+/-" says whose uncertainty it is.
    EXPECT_EQ(uncertaintyLabels.size(), 13u);
    EXPECT_TRUE(uncertaintyLabels.count("plus or minus: uncertainty of u'"));
    EXPECT_TRUE(uncertaintyLabels.count("plus or minus: uncertainty of Rc-Ic"));
    testing_support::pressKey(Qt::Key_Escape);
  });
}

}  // namespace
}  // namespace quelmar
