// Graphics the toggle list box relies on: the system check mark, a
// monochrome bitmap drawn in the font and brush colours, and the text colour
// of a disabled control; text measured in a control's font.
#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QWidget>

#include <memory>
#include <string>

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

// A control's text extent is its canvas's in the same font, so a form that
// sizes itself by it lays out as it did when it measured on a bitmap.
TEST(Graphics, TextIsMeasuredInTheControlsFont) {
    struct FontCase {
        const char* name;
        int height;
        TFontStyles style;
    };
    const FontCase fonts[] = {
        {"MS Sans Serif", -11, {}},
        {"MS Sans Serif", -22, {}},
        {"MS Sans Serif", -11, {fsBold}},
        {"Courier", -13, {}},
    };
    const std::string text = "virtualcan:.../can0  0x4E4  fw 105";
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* label = new TLabel(form.get());
    label->SetParent(form.get());
    for (const FontCase& f : fonts) {
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.height));
        label->Font()->SetName(f.name);
        label->Font()->SetHeight(f.height);
        label->Font()->SetStyle(f.style);
        TBitmap bitmap;
        bitmap.Canvas()->Font()->Assign(*label->Font());
        EXPECT_EQ(TextWidth(label, text), bitmap.Canvas()->TextWidth(text));
        EXPECT_EQ(TextHeight(label, text), bitmap.Canvas()->TextHeight(text));
    }
}

TEST(Graphics, TextExtentFollowsTheFontAControlTakesFromItsParent) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* memo = new TMemo(form.get());  // no font of its own
    memo->SetParent(form.get());
    const std::string text = "Check that the CAN cable is properly connected.";
    form->Font()->SetHeight(-11);
    const int narrow = TextWidth(memo, text);
    const int low = TextHeight(memo, "Ag");
    form->Font()->SetHeight(-22);
    EXPECT_GT(TextWidth(memo, text), narrow);
    EXPECT_GT(TextHeight(memo, "Ag"), low);
    form->Font()->SetHeight(-11);
    form->Font()->SetStyle({fsBold});
    EXPECT_GT(TextWidth(memo, text), narrow);
    EXPECT_EQ(TextWidth(memo, ""), 0);
}

}  // namespace
