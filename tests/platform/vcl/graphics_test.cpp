// Graphics the toggle list box relies on: the system check mark, a
// monochrome bitmap drawn in the font and brush colours, and the text colour
// of a disabled control.
#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QWidget>

#include <memory>

#include "platform/vcl/vcl.h"

namespace {

TEST(Graphics, CheckMarkIsAThirteenPixelMonochromeBitmap) {
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCE(12345)), nullptr);
    EXPECT_EQ(LoadBitmapA(reinterpret_cast<HINSTANCE>(1), MAKEINTRESOURCE(OBM_CHECK)), nullptr);

    TBitmap bitmap;
    bitmap.SetHandle(LoadBitmapA(nullptr, MAKEINTRESOURCE(OBM_CHECK)));
    ASSERT_EQ(bitmap.Width(), 13);
    ASSERT_EQ(bitmap.Height(), 13);
    EXPECT_TRUE(bitmap.Monochrome());
    int marks = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x) {
            const QRgb p = bitmap.Image().pixel(x, y);
            EXPECT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y;
            marks += p == qRgb(0, 0, 0);
        }
    EXPECT_GT(marks, 15);
    EXPECT_EQ(bitmap.Image().pixel(12, 6), qRgb(255, 255, 255));  // the column a list box cuts off is blank
}

TEST(Graphics, MonochromeBitmapTakesFontAndBrushColours) {
    TBitmap mark;
    mark.SetHandle(LoadBitmapA(nullptr, MAKEINTRESOURCE(OBM_CHECK)));
    TBitmap target;
    target.SetSize(20, 20);
    TCanvas* canvas = target.Canvas();
    canvas->Font()->SetColor(clRed);
    canvas->Brush()->SetColor(clYellow);
    canvas->Draw(2, 3, &mark);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool black = mark.Image().pixel(x, y) == qRgb(0, 0, 0);
            EXPECT_EQ(target.Image().pixel(2 + x, 3 + y), black ? qRgb(255, 0, 0) : qRgb(255, 255, 0)) << x << "," << y;
        }
    EXPECT_EQ(target.Image().pixel(1, 1), qRgb(255, 255, 255));  // outside untouched
}

TEST(Graphics, ADisabledControlKeepsTheGreyText) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* button = new TButton(form.get());
    button->SetParent(form.get());
    button->Font()->SetColor(clNavy);
    const QPalette palette = button->Widget()->palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::ButtonText), QColor(0, 0, 128));
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::ButtonText), QColor(0, 0, 128));
}

}  // namespace
