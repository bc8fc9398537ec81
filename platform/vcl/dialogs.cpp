/*
 * Runs the open and save file dialogs as blocking calls. Execute first offers the request to the
 * installed responder, if there is one, and its answer replaces the dialog. Otherwise it builds a
 * Qt file dialog from the stored properties and spins a local event loop until the dialog closes
 * or the application terminates. Either way fileName_ changes only on success, so a cancelled call
 * keeps the earlier name.
 */
#include "platform/vcl/dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QStringList>

#include "platform/vcl/detail.h"

namespace vcl {

namespace {

TFileDialogResponder& Responder() {
    static TFileDialogResponder responder;
    return responder;
}

// "Text|*.a;*.b|..." as Qt's name filters "Text (*.a *.b)".
QStringList NameFilters(const std::string& filter) {
    // "Text|*.a;*.b" gives the parts "Text" and "*.a;*.b", hence "Text (*.a *.b)". A last part
    // without a partner is dropped, and an empty filter yields no filters.
    const QStringList parts = detail::ToQ(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString& text = parts[i];
        // Qt takes the patterns from the parentheses at the end.
        filters << (text.endsWith(QLatin1Char(')')) && text.contains(patterns) ? text : text + " (" + patterns + ")");
    }
    return filters;
}

}  // namespace

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenDialog::Execute() {
    // Calls a copy, so a responder may replace itself while it runs.
    if (const TFileDialogResponder responder = Responder()) {
        const std::string chosen = responder(*this);
        if (chosen.empty()) return false;
        fileName_ = chosen;
        return true;
    }
    // An open modal window comes first as parent, so that a nested dialog belongs to it.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    QFileDialog dialog(parent, detail::ToQ(title_));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(ForSaving() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(ForSaving() ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (const QStringList filters = NameFilters(filter_); !filters.isEmpty()) dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(detail::ToQ(defaultExt_));
    // A preset file name takes precedence over the initial directory.
    if (!fileName_.empty())
        dialog.selectFile(detail::ToQ(fileName_));
    else if (!initialDir_.empty())
        dialog.setDirectory(detail::ToQ(initialDir_));
    dialog.setWindowModality(Qt::ApplicationModal);

    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, [&loop] { loop.exit(0); });
    ++Application->modalLevel_;
    dialog.show();
    // Registered so that QuitAllLoops can end this wait. If the loop exits while the dialog is
    // still open, it is entered again unless the application has terminated.
    detail::PushLoop(&loop);
    while (dialog.isVisible() && !Application->Terminated()) loop.exec();
    detail::PopLoop(&loop);
    --Application->modalLevel_;
    if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName_ = detail::FromQ(dialog.selectedFiles().constFirst());
    return true;
}

// An empty responder brings the Qt dialog back.
void SetFileDialogResponder(TFileDialogResponder responder) { Responder() = std::move(responder); }

}  // namespace vcl
