// A shown, active form to put controls on, for tests that type, click and
// turn the wheel as a user would.
#pragma once

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "platform/vcl/vcl.h"

namespace vcltest {

class ShownForm : public testing::Test {
protected:
    void SetUp() override {
        form.reset(new TForm(nullptr));
        form->SetClientWidth(400);
        form->SetClientHeight(300);
    }
    void Show() {
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    }
    std::unique_ptr<TForm> form;
};

}  // namespace vcltest
