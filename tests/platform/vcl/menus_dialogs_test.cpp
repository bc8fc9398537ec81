// The pop-up menu and the file dialogs: a right click on a control without
// a menu of its own shows its form's, an item runs its OnClick only while
// enabled; a file dialog is Qt's own, typed into as a user does, or answered
// by the test's responder without showing.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/dialogs.h"
#include "platform/vcl/menus.h"
#include "tests/platform/vcl/shown_form.h"

namespace {

// Right clicks are sent to a button as context menu events, and the tests check which menu comes
// up, where it stands and which items run. The fixture gives the form a menu of three items and
// records each click by its caption. The file dialog tests run Execute twice over: once answered
// by a responder, once with a real modal dialog that a polling timer types into. The responder is
// global, so it has to be removed before the real dialog can show.
class PopupMenu : public vcltest::ShownForm {
protected:
    void SetUp() override {
        ShownForm::SetUp();
        menu = new TPopupMenu(form.get());
        // Gives index 0 to Open, 1 to the separator and 2 to Save; the tests rely on these
        // positions. Capturing the caption pointer is enough, as string literals live as long as
        // the program.
        for (const char* caption : {"&Open...", "-", "&Save..."}) {
            auto* item = new TMenuItem(form.get());
            item->SetCaption(caption);
            item->OnClick = TNotifyEvent::FromFunction([this, caption](TObject*) { clicked.emplace_back(caption); });
            menu->Add(item);
        }
        menu->Items(0)->SetShortCut(ShortCut('O', TShiftState{ssCtrl}));
        form->SetPopupMenu(menu);
        button = new TButton(form.get());
        button->SetParent(form.get());
        button->SetBounds(10, 10, 80, 23);
    }
    // A test can end with the popup still on screen, since triggering its actions from code does
    // not close it.
    void TearDown() override { menu->Menu()->hide(); }

    TPopupMenu* menu = nullptr;
    TButton* button = nullptr;
    std::vector<std::string> clicked;
};

TEST_F(PopupMenu, ARightClickOnAControlWithoutOneShowsTheFormsMenu) {
    Show();
    bool popped = false;
    // Runs before the menu is shown, so an item disabled here is already off when the actions are
    // triggered below.
    menu->OnPopup = TNotifyEvent::FromFunction([&](TObject*) {
        popped = true;
        menu->Items(2)->SetEnabled(false);
    });
    const QPoint at = button->Widget()->mapToGlobal(QPoint(5, 5));
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), at);
    QCoreApplication::sendEvent(button->Widget(), &click);
    EXPECT_TRUE(popped);
    ASSERT_TRUE(menu->Menu()->isVisible());
    EXPECT_EQ(menu->Menu()->pos(), at);
    const QList<QAction*> actions = menu->Menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[1]->text(), QString()) << "a separator draws its line alone";
    EXPECT_EQ(menu->Items(1)->Caption(), "-");
    EXPECT_EQ(actions[0]->shortcut().toString(), "Ctrl+O");

    // All three items have an OnClick, the separator too, yet only the first may add its caption
    // to `clicked`.
    for (QAction* action : actions) action->trigger();
    EXPECT_EQ(clicked, std::vector<std::string>{"&Open..."}) << "the separator and the disabled item run nothing";
}

TEST_F(PopupMenu, AControlWithItsOwnMenuShowsThatOne) {
    TPopupMenu own(nullptr);
    auto* item = new TMenuItem(&own);
    item->SetCaption("Own");
    own.Add(item);
    button->SetPopupMenu(&own);
    Show();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), button->Widget()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(button->Widget(), &click);
    EXPECT_TRUE(own.Menu()->isVisible());
    EXPECT_FALSE(menu->Menu()->isVisible());
    // TearDown hides only the form's menu. The button outlives `own`, so its reference is dropped
    // before `own` is destroyed.
    own.Menu()->hide();
    button->SetPopupMenu(nullptr);
}

TEST(FileDialog, TheResponderAnswersWithoutADialog) {
    std::vector<std::string> seen;
    SetFileDialogResponder([&](const TOpenDialog& dialog) {
        seen.push_back(dialog.Title() + (dialog.ForSaving() ? " save" : " open"));
        // The entry is pushed first, so the size is 1 on the first call, which gets a path. The
        // second gets an empty string, which counts as cancelling and leaves the file name as it
        // was.
        return seen.size() == 1 ? std::string("/tmp/chosen.json") : std::string();
    });
    TOpenDialog open(nullptr);
    open.SetTitle("Open");
    TSaveDialog save(nullptr);
    save.SetTitle("Save");
    save.SetFileName("/tmp/kept.json");
    EXPECT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName(), "/tmp/chosen.json");
    EXPECT_FALSE(save.Execute()) << "cancelled";
    EXPECT_EQ(save.FileName(), "/tmp/kept.json");
    SetFileDialogResponder(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"Open open", "Save save"}));
}

// Qt's own dialog in its modal loop: a name typed without an extension gets
// the default one, in the folder the dialog opened on.
TEST(FileDialog, SavingTakesATypedNameWithTheDefaultExtension) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSaveDialog save(nullptr);
    save.SetTitle("Save Configuration File");
    save.SetFilter("Configuration files (*.json)|*.json|All files|*");
    save.SetDefaultExt("json");
    save.SetInitialDir(dir.path().toStdString());
    std::string title, filter;
    bool typed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Finds the name field of Qt's own dialog by its object name. Ticks before it is visible
        // do nothing.
        auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name || !name->isVisible()) return;
        // Stopped before typing, so that no further tick can type the name a second time.
        poll.stop();
        title = dialog->windowTitle().toStdString();
        filter = dialog->selectedNameFilter().toStdString();
        QTest::keyClicks(name, "trackside");
        QTest::keyClick(name, Qt::Key_Return);
        typed = true;
    });
    poll.start(10);
    QTimer watchdog;  // a dialog that never took the name must not hang the test
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    // Far longer than the 10 ms poll needs. If it does fire, closing the dialog lets Execute
    // return and the checks below fail instead of hanging.
    watchdog.start(5000);
    const bool chosen = save.Execute();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(chosen);
    // The typed "trackside" becomes trackside.json inside the initial folder.
    EXPECT_EQ(save.FileName(), QDir(dir.path()).filePath("trackside.json").toStdString());
    EXPECT_EQ(title, "Save Configuration File");
    EXPECT_EQ(filter, "Configuration files (*.json)");
    // The modal level must be back at zero once the dialog has ended.
    EXPECT_EQ(Application->ModalLevel(), 0);
}

}  // namespace
