// The kit's life cycle and its window stack: opening saves the cells beneath, closing
// puts them back.
#include "ui/kit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ui/kit_state.h"

namespace krv::ui {
namespace {

// Keeps one screen of cells and a stack of windows drawn straight into it, so a window's content
// lives in the screen and what it hides lives in its own saved copy. Opening copies the covered
// cells before drawing; closing pastes them back, working from the top of the stack down. Public
// calls take the lock, change the cells or the state, and those that alter the picture end in
// State::show, which hands the whole screen and the cursor position to the current backend.
// Methods of State take no lock themselves and count on the caller holding it.
constexpr int kMinRows = 25;
constexpr int kMinCols = 80;

// Row by row: a window is saved and put back whenever one opens or closes over it.
std::vector<Cell> copyCells(const Screen& s, const Rect& r) {
    // An inverted rectangle gives no cells. Otherwise the rectangle must lie on the screen, since
    // whole rows are read through a pointer to their first cell, without bounds checks;
    // coveredRect clamps its result for this and open refuses windows that stick out.
    std::vector<Cell> out;
    if (r.bottom < r.top || r.right < r.left) return out;
    const auto width = static_cast<std::size_t>(r.right - r.left + 1);
    out.reserve(width * static_cast<std::size_t>(r.bottom - r.top + 1));
    for (int row = r.top; row <= r.bottom; ++row) {
        const Cell* from = &s.at(row, r.left);
        out.insert(out.end(), from, from + width);
    }
    return out;
}

void pasteCells(Screen& s, const Rect& r, const std::vector<Cell>& cells) {
    if (r.bottom < r.top || r.right < r.left) return;
    const auto width = static_cast<std::size_t>(r.right - r.left + 1);
    std::size_t i = 0;
    for (int row = r.top; row <= r.bottom && i < cells.size(); ++row) {
        // Takes the cells in the row order copyCells wrote them. A list shorter than the rectangle
        // fills what it can and leaves the remaining cells alone.
        const std::size_t n = std::min(width, cells.size() - i);
        std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(i), n, &s.at(row, r.left));
        i += n;
    }
}

// An attribute is one byte, so a value outside 0 to 255, -1 among them, means no shadow.
bool hasShadow(const WindowSpec& spec) {
    return spec.shadowAttr >= 0 && spec.shadowAttr <= 0xFF;
}

// The window and its shadow (one row below, two columns right), kept on the screen.
Rect coveredRect(const Screen& s, const WindowSpec& spec) {
    // Must cover every cell drawShadow can change, or closing would leave shaded cells behind. A
    // window at rows 4 to 20 and columns 7 to 72 gives rows 4 to 21 and columns 7 to 74; with its
    // right edge at column 78 of 80, the limit is 79 instead of 80.
    Rect r{spec.top, spec.left, spec.bottom, spec.right};
    if (hasShadow(spec)) {
        r.bottom = std::min(spec.bottom + 1, s.rows - 1);
        r.right = std::min(spec.right + 2, s.cols - 1);
    }
    return r;
}

// PC style: the cells keep their character and take the shadow attribute.
void drawShadow(Screen& s, const WindowSpec& spec) {
    if (!hasShadow(spec)) return;
    auto shade = [&](int row, int col) {
        if (s.inside(row, col)) s.at(row, col).attr = static_cast<std::uint8_t>(spec.shadowAttr);
    };
    // Starts one row below the top, and the bottom strip starts two columns in from the left, so
    // the shadow looks offset down and to the right. The corner below the right edge belongs to
    // this loop, which is why the next one stops at spec.right.
    for (int row = spec.top + 1; row <= spec.bottom + 1; ++row) {
        shade(row, spec.right + 1);
        shade(row, spec.right + 2);
    }
    for (int col = spec.left + 2; col <= spec.right; ++col) shade(spec.bottom + 1, col);
}

// Has to run before the window or its shadow is drawn; afterwards the screen no longer holds the
// cells to save.
void saveBeneath(Screen& s, Window& w) {
    w.saved = coveredRect(s, w.spec);
    w.under = copyCells(s, w.saved);
}

void restoreBeneath(Screen& s, const Window& w) {
    pasteCells(s, w.saved, w.under);
}

}  // namespace

Rect interiorOf(const WindowSpec& spec) {
    if (spec.borderType == kBorderNone) return {spec.top, spec.left, spec.bottom, spec.right};
    return {spec.top + 1, spec.left + 1, spec.bottom - 1, spec.right - 1};
}

void Kit::State::show() {
    if (suspended) return;
    const Window& w = activeWindow();
    Rect in = interiorOf(w.spec);
    int width = in.right - in.left + 1;
    // After a character in the last column curCol equals the width, one past the interior, so the
    // cursor is shown on the last column instead. The inner max covers a bordered window two
    // columns wide, whose interior has width 0.
    int col = std::min(w.curCol, std::max(width - 1, 0));
    backend->present(screen, in.top + w.curRow, in.left + col, cursorVisible);
}

void Kit::State::beep(int hz, int ms) {
    ++beeps;
    backend->beep(hz, ms);
}

Kit& Kit::instance() {
    static Kit kit;
    return kit;
}

Kit::Kit() : state_(std::make_unique<State>()) {
    state_->backend = makeHeadlessBackend();
    state_->base.spec = WindowSpec{0, 0, kMinRows - 1, kMinCols - 1, kBorderNone, 0x07, 0x07, -1};
}

void Kit::start(BackendKind kind, int rows, int cols) {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    // The old backend is stopped before a new one is made, so that two never hold the terminal
    // together.
    st.backend->stop();
    st.backend.reset();
    if (kind == BackendKind::Auto) {
        const char* env = std::getenv("KRV_SCREEN");
        bool none = env != nullptr && std::strcmp(env, "none") == 0;
        kind = (none || !stdoutIsTerminal()) ? BackendKind::Headless : BackendKind::Terminal;
    }
    if (kind == BackendKind::Terminal) {
        st.backend = makeTerminalBackend();
        if (st.backend) st.backend->size(rows, cols);
    } else if (kind == BackendKind::Virtual) {
        st.backend = makeVirtualBackend();
    }
    // Catches the headless choice and also a terminal backend that could not be made, so
    // st.backend is never left null for the calls below.
    if (!st.backend) st.backend = makeHeadlessBackend();
    // Comes after the terminal has reported its size, so the minimum holds for a small terminal as
    // well as for the caller's numbers.
    rows = std::max(rows, kMinRows);
    cols = std::max(cols, kMinCols);
    st.screen.resize(rows, cols);
    // Windows from before the start are dropped without putting their cells back. nextId is not
    // reset, so an old id does not match a window opened later.
    st.stack.clear();
    st.lent.clear();
    st.base = Window{};
    st.base.spec = WindowSpec{0, 0, rows - 1, cols - 1, kBorderNone, 0x07, 0x07, -1};
    st.beeps = 0;
    st.cursorVisible = true;
    st.suspended = false;
    st.show();
}

void Kit::stop() {
    std::lock_guard lock(state_->mutex);
    state_->backend->stop();
    state_->backend = makeHeadlessBackend();
}

bool Kit::headless() const {
    std::lock_guard lock(state_->mutex);
    return state_->backend->headless();
}

bool Kit::isVirtual() const {
    std::lock_guard lock(state_->mutex);
    return state_->backend->isVirtual();
}

int Kit::rows() const {
    std::lock_guard lock(state_->mutex);
    return state_->screen.rows;
}

int Kit::cols() const {
    std::lock_guard lock(state_->mutex);
    return state_->screen.cols;
}

WindowId Kit::open(const WindowSpec& spec) {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    Screen& s = st.screen;
    bool bordered = spec.borderType != kBorderNone;
    // A border needs two rows and two columns for itself; a window of just that size is accepted
    // and has an empty interior. A refused spec returns 0 before the screen or the stack is
    // touched.
    int minSize = bordered ? 2 : 1;
    if (spec.top < 0 || spec.left < 0 || spec.bottom >= s.rows || spec.right >= s.cols ||
        spec.bottom - spec.top + 1 < minSize || spec.right - spec.left + 1 < minSize ||
        spec.borderType < kBorderSingle || spec.borderType > kBorderNone) {
        return 0;
    }
    Window w;
    w.id = st.nextId++;
    w.spec = spec;
    // A separate copy, so that setTextAttr can change the printing colour while the spec keeps the
    // one the window was opened with.
    w.textAttr = spec.textAttr;
    saveBeneath(s, w);
    for (int row = spec.top; row <= spec.bottom; ++row) {
        for (int col = spec.left; col <= spec.right; ++col) s.at(row, col) = {' ', spec.textAttr};
    }
    drawBorder(s, spec);
    drawShadow(s, spec);
    // Without this, a thread that had focused a lower window would go on printing there instead of
    // in the one it just opened.
    st.lent.erase(std::this_thread::get_id());
    st.stack.push_back(std::move(w));
    st.show();
    return st.stack.back().id;
}

void Kit::close(WindowId id) {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    auto it = std::find_if(st.stack.begin(), st.stack.end(),
                           [id](const Window& w) { return w.id == id; });
    // An unknown id, such as one already closed, does nothing.
    if (it == st.stack.end()) return;
    size_t index = static_cast<size_t>(it - st.stack.begin());
    // Windows above it: take their current image, lift them off top-down, take this
    // one away, then put them back over what is now beneath them.
    std::vector<std::vector<Cell>> images;
    for (size_t j = index + 1; j < st.stack.size(); ++j) {
        const WindowSpec& sp = st.stack[j].spec;
        images.push_back(copyCells(st.screen, {sp.top, sp.left, sp.bottom, sp.right}));
    }
    // Reverse order matters: a window saved the cells as they stood with the lower ones in place,
    // so its copy must go back before theirs. The test comes before the decrement, so the window
    // at index is included and the unsigned counter stops correctly even at index 0.
    for (size_t j = st.stack.size(); j-- > index;) restoreBeneath(st.screen, st.stack[j]);
    st.stack.erase(st.stack.begin() + static_cast<std::ptrdiff_t>(index));
    for (size_t j = index, k = 0; j < st.stack.size(); ++j, ++k) {
        Window& w = st.stack[j];
        saveBeneath(st.screen, w);
        pasteCells(st.screen, {w.spec.top, w.spec.left, w.spec.bottom, w.spec.right}, images[k]);
        drawShadow(st.screen, w.spec);
    }
    st.show();
}

void Kit::closeAll() {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    for (size_t j = st.stack.size(); j-- > 0;) restoreBeneath(st.screen, st.stack[j]);
    st.stack.clear();
    st.show();
}

WindowId Kit::active() const {
    std::lock_guard lock(state_->mutex);
    return state_->stack.empty() ? 0 : state_->activeWindow().id;
}

Window* Kit::State::focused() {
    if (lent.empty()) return nullptr;
    const auto it = lent.find(std::this_thread::get_id());
    if (it == lent.end()) return nullptr;
    for (Window& w : stack)
        if (w.id == it->second) return &w;
    // The lent id is looked up in the stack at every call, so an entry for a window closed in the
    // meantime counts as none and needs no cleanup when windows close.
    return nullptr;
}

WindowId Kit::focus(WindowId id) {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    // Asks focused() and not the map, so the id returned names a window still open, or is 0. The
    // new id is stored unchecked; if it names no open window, focused() finds nothing.
    const Window* before = st.focused();
    const WindowId previous = before != nullptr ? before->id : 0;
    if (id == 0)
        st.lent.erase(std::this_thread::get_id());
    else
        st.lent[std::this_thread::get_id()] = id;
    return previous;
}

Rect Kit::interior() const {
    std::lock_guard lock(state_->mutex);
    return interiorOf(state_->activeWindow().spec);
}

void Kit::borderText(std::string_view text, int column, std::uint8_t attr, bool bottom) {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    const WindowSpec& sp = st.activeWindow().spec;
    int row = bottom ? sp.bottom : sp.top;
    // Text never covers the corners.
    int first = sp.borderType == kBorderNone ? sp.left : sp.left + 1;
    int last = sp.borderType == kBorderNone ? sp.right : sp.right - 1;
    int room = last - first + 1;
    if (room <= 0) return;
    if (static_cast<int>(text.size()) > room) text = text.substr(0, static_cast<size_t>(room));
    int len = static_cast<int>(text.size());
    // For a 6-character title on a window from column 7 to 72, this gives 7 + (66 - 6) / 2 = 37.
    // The clamp then moves a given column that lies too far left or right, so the whole text stays
    // between the corners; it is valid because len is at most room.
    int start = column < 0 ? sp.left + (sp.right - sp.left + 1 - len) / 2 : column;
    start = std::clamp(start, first, last - len + 1);
    for (int i = 0; i < len; ++i) {
        st.screen.put(row, start + i,
                      {static_cast<std::uint8_t>(text[static_cast<size_t>(i)]), attr});
    }
    st.show();
}

void Kit::print(std::string_view text) {
    std::lock_guard lock(state_->mutex);
    state_->print(text);
    state_->show();
}

void Kit::printCentred(std::string_view text) {
    std::lock_guard lock(state_->mutex);
    state_->printCentred(text);
    state_->show();
}

void Kit::gotoXY(int row, int col) {
    std::lock_guard lock(state_->mutex);
    Window& w = state_->activeWindow();
    Rect in = interiorOf(w.spec);
    // The inner max keeps the upper limit at 0 when the interior is empty, since std::clamp needs
    // a limit no lower than 0 here.
    w.curRow = std::clamp(row, 0, std::max(in.bottom - in.top, 0));
    w.curCol = std::clamp(col, 0, std::max(in.right - in.left, 0));
    state_->show();
}

int Kit::cursorRow() const {
    std::lock_guard lock(state_->mutex);
    return state_->activeWindow().curRow;
}

int Kit::cursorCol() const {
    std::lock_guard lock(state_->mutex);
    return state_->activeWindow().curCol;
}

void Kit::setTextAttr(std::uint8_t attr) {
    std::lock_guard lock(state_->mutex);
    state_->activeWindow().textAttr = attr;
}

std::uint8_t Kit::textAttr() const {
    std::lock_guard lock(state_->mutex);
    return state_->activeWindow().textAttr;
}

void Kit::clearWindow() {
    std::lock_guard lock(state_->mutex);
    State& st = *state_;
    Window& w = st.activeWindow();
    Rect in = interiorOf(w.spec);
    for (int row = in.top; row <= in.bottom; ++row) {
        for (int col = in.left; col <= in.right; ++col) st.screen.put(row, col, {' ', w.textAttr});
    }
    w.curRow = w.curCol = 0;
    st.show();
}

void Kit::putText(int row, int col, std::string_view text, std::uint8_t attr) {
    std::lock_guard lock(state_->mutex);
    for (size_t i = 0; i < text.size(); ++i) {
        state_->screen.put(row, col + static_cast<int>(i),
                           {static_cast<std::uint8_t>(text[i]), attr});
    }
    state_->show();
}

void Kit::fill(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr) {
    std::lock_guard lock(state_->mutex);
    Screen& s = state_->screen;
    // Clipped here because s.at is used directly below. A rectangle wholly off the screen, or an
    // inverted one, ends up with no cells to write.
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, s.rows - 1);
    right = std::min(right, s.cols - 1);
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) s.at(row, col) = {ch, attr};
    }
    state_->show();
}

Cell Kit::cell(int row, int col) const {
    std::lock_guard lock(state_->mutex);
    // Outside the screen the answer is a default cell, a space with attribute 0x07, which looks
    // the same as a real blank one.
    if (!state_->screen.inside(row, col)) return Cell{};
    return state_->screen.at(row, col);
}

std::string Kit::rowText(int row) const {
    std::lock_guard lock(state_->mutex);
    const Screen& s = state_->screen;
    std::string out;
    if (row < 0 || row >= s.rows) return out;
    // One code page 437 byte per column, not UTF-8, so an index into the string is a screen
    // column.
    for (int col = 0; col < s.cols; ++col) out += static_cast<char>(s.at(row, col).ch);
    return out;
}

int Kit::readKey() {
    Backend* backend = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        state_->show();
        backend = state_->backend.get();
    }
    // Waits outside the block that holds the lock, so other threads can go on printing; show() ran
    // first so that the user sees the current screen while the kit waits.
    return backend->readKey();
}

bool Kit::keyWaiting() {
    Backend* backend = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        backend = state_->backend.get();
    }
    return backend->keyWaiting();
}

void Kit::feedKeys(const std::vector<int>& keys) {
    std::lock_guard lock(state_->mutex);
    state_->backend->feedKeys(keys);
}

void Kit::setKeySource(std::function<int()> source) {
    std::lock_guard lock(state_->mutex);
    state_->backend->setKeySource(std::move(source));
}

void Kit::beep(int hz, int ms) {
    std::lock_guard lock(state_->mutex);
    state_->beep(hz, ms);
}

int Kit::beepCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->beeps;
}

void Kit::setCursorVisible(bool visible) {
    std::lock_guard lock(state_->mutex);
    state_->cursorVisible = visible;
    state_->show();
}

void Kit::suspendScreen() {
    std::lock_guard lock(state_->mutex);
    if (state_->suspended) return;
    // From here show() returns early: printing still changes the cells but draws nothing over the
    // child.
    state_->suspended = true;
    state_->backend->suspend();
}

void Kit::resumeScreen() {
    std::lock_guard lock(state_->mutex);
    if (!state_->suspended) return;
    // Cleared before show(), which would otherwise return at once and leave changes made during
    // the suspension undrawn.
    state_->suspended = false;
    state_->backend->resume();
    state_->show();
}

void Kit::refresh() {
    std::lock_guard lock(state_->mutex);
    state_->show();
}

}  // namespace krv::ui
