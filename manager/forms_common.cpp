// The configuration forms' shared conversions and keys.
#include <cctype>
#include <sstream>

#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/preview.h"
#include "manager/shell.h"
#include "manager/startup.h"
#include "ui/keys.h"

namespace krv {

namespace {

constexpr std::uint8_t kFormAttr = 0x1F;
constexpr std::uint8_t kFormBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;
constexpr std::uint16_t kMsgNotInternal = 0xE173;
constexpr const char* kMsgNotInternalText =
    "Duplication checking must be set to Internal for this operation";
constexpr std::uint8_t kDupCheckInternal = 1;

}  // namespace

std::string codeLetter(const char* codes, std::int64_t value) {
    std::istringstream in(codes ? codes : "");
    for (std::string pair; in >> pair;) {
        const std::size_t eq = pair.find('=');
        if (eq == 1 && std::stoll(pair.substr(2)) == value) return pair.substr(0, 1);
    }
    return "";
}

std::int64_t codeValue(const char* codes, const std::string& text, std::int64_t other) {
    if (text.empty()) return other;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    std::istringstream in(codes ? codes : "");
    for (std::string pair; in >> pair;) {
        if (pair.size() > 2 && pair[1] == '=' && pair[0] == letter)
            return std::stoll(pair.substr(2));
    }
    return other;
}

std::string numberText(std::int64_t value) {
    return std::to_string(value);
}

std::int64_t textNumber(const std::string& text) {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
        if (value > 100000000) break;  // no field holds that many digits
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

ui::WindowSpec formWindow(int top, int left, int bottom, int right) {
    return {top, left, bottom, right, ui::kBorderDouble, kFormAttr, kFormBorderAttr, kShadowAttr};
}

bool runEditingForm(const ui::WindowSpec& window, const std::string& title,
                    const std::vector<ui::FormField>& fields) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId id = kit.open(window);
    if (id == 0) return false;
    if (!title.empty()) kit.borderText(title, -1, kFormBorderAttr);
    ui::Form form;
    form.fields = fields;
    form.keyHandler = [](ui::FormKeyEvent& event) {
        if (event.key == ui::kKeyF10) markConfigChanged();
        if (event.key == ui::kKeyF5) {
            openShell();
            return true;
        }
        return false;
    };
    form.fileKey = [](int key, const std::string& name) {
        if (key == ui::kKeyF4)
            previewTemplate(name);
        else
            editFieldFile(key, name);
    };
    const ui::FormResult result = ui::runForm(form);
    kit.close(id);
    return result == ui::FormResult::Kept;
}

bool runOperationForm(const ui::WindowSpec& window, const std::string& title,
                      const std::vector<ui::FormField>& fields) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId id = kit.open(window);
    if (id == 0) return false;
    if (!title.empty()) kit.borderText(title, -1, kFormBorderAttr);
    ui::Form form;
    form.fields = fields;
    for (ui::FormField& field : form.fields) field.entry = ui::EntryKind::Operation;
    const ui::FormResult result = ui::runForm(form);
    kit.close(id);
    return result == ui::FormResult::Kept;
}

bool requireInternalChecking() {
    if (config().dupCheckMode == kDupCheckInternal) return true;
    reportMessage(kSeverityError, kMsgNotInternal, "", kMsgNotInternalText);
    return false;
}

}  // namespace krv
