// The preview of a remote display template: the form and each step's response as a
// caller would see them, with made-up upload data, in a window of the manager's screen.
#pragma once

#include <string>

#include "common/templates.h"

namespace krv {

// The made-up upload the preview shows (a ten-file ZIP of 128K, no duplicates).
TemplateFile previewSampleFile();
// The made-up caller and run: Upload mode, JOE USER at 28800 with ANSI colours,
// conference 1, and the board's names from KRV.ID in the program's directory.
void setPreviewContext(const std::string& programDir);

// Shows the template at `path` in the " Template Preview " window, the steps one second
// apart (those the online test mode leaves out are skipped), then waits for a key and
// closes the window. A template that cannot be opened, a form of more than 18 lines or
// a malformed response section is reported. 0 when the whole template was shown.
int previewTemplate(const std::string& path);

}  // namespace krv
