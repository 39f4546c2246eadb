// The editors and the shell of the forms: what they are started with, and what is
// reported when they fail.
#include "manager/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

// Standard input from a file while the scope lasts: the keyboard of the programs started.
class Keyboard {
  public:
    explicit Keyboard(const std::string& path) : saved_(dup(0)) {
        const int fd = open(path.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
    }
    ~Keyboard() {
        dup2(saved_, 0);
        close(saved_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

  private:
    int saved_;
};

// An environment variable set (or removed) while the scope lasts.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class Programs : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        captureRunLog();
        test::writeFile(dir_.path() + "empty", "");
    }
    void TearDown() override { ManagerScreen::TearDown(); }
    // A script that writes its arguments, one a line, to ARGS and ends with `status`.
    std::string editor(const std::string& name, int status) {
        const std::string path = dir_.path() + name;
        test::writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  dir_.path() + "ARGS'\nexit " + std::to_string(status) + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    test::TempDir dir_;
};

// F2 and F3 start their editor on the field's file as it is on disk, as one argument.
TEST_F(Programs, EditorsGetTheFieldsFileAsOneArgument) {
    const std::string file = dir_.path() + "proc.lst";
    test::writeFile(file, "");
    const std::string typed = platform::upperCase(file) + "   ";  // as the field holds it
    struct Case {
        int key;
        std::string textEditor, graphicsEditor;
        std::string args;  // what the editor got
        const char* logged;
    };
    const std::string text = editor("text", 0), graphics = editor("graphics", 0);
    const Case cases[] = {
        {ui::kKeyF2, text + " @FILE@", graphics + " @FILE@", file + "\n", ""},
        {ui::kKeyF3, text + " @FILE@", graphics + " -q  @FILE@", "-q\n" + file + "\n", ""},
        {ui::kKeyF2, text + " --file=@FILE@ @FILE@", "", "--file=" + file + "\n@FILE@\n", ""},
        {ui::kKeyF2, text, "", "", ""},  // no @FILE@: the editor on no file
        {ui::kKeyF2, editor("failing", 3) + " @FILE@", "", file + "\n",
         "FAILING returned errorlevel 3 (expecting 0)"},
        {ui::kKeyF2, dir_.path() + "missing @FILE@", "", "", "returned errorlevel -1"},
        {ui::kKeyF3, text, "", "", "returned errorlevel -1"},  // no graphics editor
    };
    // A file still to be written goes to the editor in its directory as it is on disk.
    std::filesystem::create_directory(dir_.path() + "lists");
    config().textEditor = text + " @FILE@";
    {
        Keyboard keyboard(dir_.path() + "empty");
        EXPECT_EQ(editFieldFile(ui::kKeyF2, platform::upperCase(dir_.path() + "lists/NEW.LST")), 0);
    }
    EXPECT_EQ(test::readFile(dir_.path() + "ARGS"), dir_.path() + "lists/NEW.LST\n");
    Keyboard keyboard(dir_.path() + "empty");
    for (const Case& c : cases) {
        fs::remove(dir_.path() + "ARGS");
        config().textEditor = c.textEditor;
        config().graphicsEditor = c.graphicsEditor;
        const std::string before = logText();
        const int result = editFieldFile(c.key, typed);
        EXPECT_EQ(test::readFile(dir_.path() + "ARGS"), c.args) << c.textEditor;
        const std::string logged = logText().substr(before.size());
        if (*c.logged == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(logged, "") << logged;
        } else {
            EXPECT_NE(result, 0);
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
            EXPECT_NE(logged.find(kEditorFailedText), std::string::npos) << logged;
        }
        EXPECT_EQ(ui::Kit::instance().active(), 0) << "a window of the run is left open";
    }
}

// The shell is $COMSPEC, else /bin/sh, on our keyboard; how the sysop's last command
// ended is no failure of the shell, one that cannot be started is.
TEST_F(Programs, TheShellIsComspecOrTheSystemsAndFailsOnlyWhenItCannotStart) {
    const std::string commands = dir_.path() + "commands";
    test::writeFile(commands, "printf '%s' \"$PS1\" > '" + dir_.path() + "PROMPT'\nfalse\n");
    {
        EnvVar comspec("COMSPEC", nullptr);
        Keyboard keyboard(commands);
        EXPECT_EQ(openShell(), 1);  // the status of its last command
    }
    EXPECT_EQ(test::readFile(dir_.path() + "PROMPT").rfind(kShellPromptMark, 0), 0u);
    {
        EnvVar comspec("COMSPEC", editor("myshell", 7).c_str());
        Keyboard keyboard(dir_.path() + "empty");
        EXPECT_EQ(openShell(), 7);
    }
    EXPECT_EQ(test::readFile(dir_.path() + "ARGS"), "");  // itself as its only word
    EXPECT_EQ(logText(), "");
    {
        EnvVar comspec("COMSPEC", (dir_.path() + "no-shell").c_str());
        EXPECT_EQ(openShell(), -1);
    }
    EXPECT_NE(logText().find(kShellFailedText), std::string::npos) << logText();
    // The mark is put in front of the prompt once, however often a shell is started.
    const std::string prompt = platform::getEnv("PS1").value_or("");
    EXPECT_EQ(prompt.find(kShellPromptMark, 1), std::string::npos) << prompt;
}

// In a configuration form, F5 opens the shell and F2 the editor on the field's file;
// the form goes on afterwards.
TEST_F(Programs, FormKeysStartTheShellAndTheEditor) {
    const std::string file = dir_.path() + "proc.lst";
    test::writeFile(file, "");
    std::string field = platform::upperCase(file);
    const std::vector<ui::FormField> fields = {
        {"Special filenames to process list", 0, 1, &field, 0, 36, std::string(60, 'F'),
         ui::EntryKind::File, 0x0303, true},
    };
    config().textEditor = editor("text", 0) + " @FILE@";
    EnvVar comspec("COMSPEC", editor("myshell", 0).c_str());
    Keyboard keyboard(dir_.path() + "empty");
    std::vector<std::string> args;
    keys({ui::kKeyF5, ui::kKeyF2, ui::kKeyEsc}, [&](int wait) {
        if (wait > 0) args.push_back(test::readFile(dir_.path() + "ARGS"));
        fs::remove(dir_.path() + "ARGS");
    });
    runEditingForm(formWindow(2, 0, 7, 79), " C - Filters and TCANs ", fields);
    EXPECT_EQ(args, (std::vector<std::string>{"", file + "\n"}));
    EXPECT_EQ(logText(), "");
}

}  // namespace
}  // namespace krv
