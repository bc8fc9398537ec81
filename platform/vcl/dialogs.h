// The file choosers: TOpenDialog for a file to read, TSaveDialog for one to
// write. Both are Qt's own dialog, not the desktop's, so that they run in the
// program's modal loop like its forms and look alike everywhere.
#pragma once

#include <functional>
#include <string>

#include "platform/vcl/classes.h"

namespace vcl {

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner);

    // Pairs of a description and its patterns, all joined by '|':
    // "Configuration files (*.json)|*.json|All files|*". The first is chosen.
    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& filter) { filter_ = filter; }
    // Added, without the dot, to a name typed without an extension.
    const std::string& DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const std::string& ext) { defaultExt_ = ext; }
    // The file chosen; on Execute, the one offered first (its folder opens).
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& name) { fileName_ = name; }
    // Where the dialog opens while FileName is empty.
    const std::string& InitialDir() const { return initialDir_; }
    void SetInitialDir(const std::string& dir) { initialDir_ = dir; }
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }

    // Shows the dialog modally; true, with FileName set, once a file is chosen.
    bool Execute();
    // A save dialog: a new name may be typed, and replacing a file is asked first.
    virtual bool ForSaving() const { return false; }

private:
    std::string filter_;
    std::string defaultExt_;
    std::string fileName_;
    std::string initialDir_;
    std::string title_;
};

class TSaveDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;
    bool ForSaving() const override { return true; }
};

// Answers every file dialog instead of a user (tests): sees the dialog and
// returns the path chosen, or "" for Cancel; nothing is shown. Empty: none.
using TFileDialogResponder = std::function<std::string(const TOpenDialog& dialog)>;
void SetFileDialogResponder(TFileDialogResponder responder);

}  // namespace vcl
