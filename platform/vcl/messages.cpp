#include "platform/vcl/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QWidget>
#include <QAbstractScrollArea>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/handover/wakequeue.h"
#include "platform/vcl/detail.h"
#include "platform/vcl/threads.h"

namespace vcl {

const std::string& MessageText(const TMessage& message) {
    static const std::string empty;
    return message.LParam ? *reinterpret_cast<const std::string*>(message.LParam) : empty;
}

namespace detail {

namespace {

// ---------------------------------------------------------------------------
// Window handles
std::mutex g_handleMutex;
std::unordered_map<HWND, TWinControl*> g_handles;
std::uintptr_t g_lastHandle = 0x1000;

bool HandleExists(HWND handle) {
    std::lock_guard lock(g_handleMutex);
    return g_handles.count(handle) != 0;
}

// ---------------------------------------------------------------------------
// Delivery of posted and cross-thread sent messages on the GUI thread
//
// Posted messages, calls and the requests to serve sent messages reach the
// GUI thread through one hand-over queue whose eventfd a socket notifier on
// the GUI thread watches. No Qt call crosses threads (Qt's own event queue is
// locked where ThreadSanitizer cannot see it), so every hand-off is plain to
// see for it.

struct Delivery {
    enum Kind { kPosted, kCall, kServeSends } kind = kPosted;
    HWND handle = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::unique_ptr<std::string> text;
    std::function<void()> fn;
};

struct SentMessage {
    HWND handle;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

void Deliver(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    TWinControl* control = LookupHandle(handle);
    if (!control) return;
    TMessage m{msg, wParam, lParam, 0};
    Guarded(control, [&] { control->Dispatch(m); });
    if (result) *result = m.Result;
}

// Kept for the whole process: the application may be finalised at exit,
// after this file's statics would have gone. g_deliveryMutex guards the rest;
// the queue is made by the first StartMessageDelivery.
std::mutex& g_deliveryMutex = *new std::mutex;
std::condition_variable& g_sendDone = *new std::condition_variable;
handover::WakeQueue<Delivery>* g_deliveries = nullptr;
std::deque<std::shared_ptr<SentMessage>>& g_pendingSends = *new std::deque<std::shared_ptr<SentMessage>>;
bool g_delivering = false;  // the GUI thread takes deliveries

void ServeSends() {
    for (;;) {
        std::shared_ptr<SentMessage> next;
        {
            std::lock_guard lock(g_deliveryMutex);
            if (g_pendingSends.empty()) return;
            next = g_pendingSends.front();
            g_pendingSends.pop_front();
        }
        LRESULT result = 0;
        Deliver(next->handle, next->msg, next->wParam, next->lParam, &result);
        {
            std::lock_guard lock(g_deliveryMutex);
            next->result = result;
            next->done = true;
        }
        g_sendDone.notify_all();
    }
}

// One at a time, in the order they came: a delivery that runs a modal loop
// leaves the eventfd readable while more wait, so that loop delivers them.
void DeliverWaiting() {
    for (;;) {
        std::optional<Delivery> next;
        {
            std::lock_guard lock(g_deliveryMutex);
            if (!g_delivering) return;
            next = g_deliveries->TakeOne();
        }
        if (!next) return;
        switch (next->kind) {
        case Delivery::kPosted:
            Deliver(next->handle, next->msg, next->wParam,
                    next->text ? reinterpret_cast<LPARAM>(next->text.get()) : next->lParam, nullptr);
            break;
        case Delivery::kCall: Guarded(nullptr, next->fn); break;
        case Delivery::kServeSends: ServeSends(); break;
        }
    }
}

class Deliverer : public QObject {
public:
    Deliverer() : notifier_(g_deliveries->Fd(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [] { DeliverWaiting(); });
    }

private:
    QSocketNotifier notifier_;
};

Deliverer* g_deliverer = nullptr;  // GUI thread only

bool Post(Delivery delivery) {
    std::lock_guard lock(g_deliveryMutex);
    if (!g_delivering) return false;
    g_deliveries->Push(std::move(delivery));
    return true;
}

std::vector<QEventLoop*> g_loops;

}  // namespace

HWND RegisterHandle(TWinControl* control) {
    std::lock_guard lock(g_handleMutex);
    g_lastHandle += 0x10;
    const HWND handle = reinterpret_cast<HWND>(g_lastHandle);
    g_handles[handle] = control;
    return handle;
}

void UnregisterHandle(HWND handle) {
    std::lock_guard lock(g_handleMutex);
    g_handles.erase(handle);
}

TWinControl* LookupHandle(HWND handle) {
    std::lock_guard lock(g_handleMutex);
    const auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : it->second;
}

void StartMessageDelivery() {
    {
        std::lock_guard lock(g_deliveryMutex);
        // Throws, with the system's reason, when there is no eventfd to be had.
        if (!g_deliveries) g_deliveries = new handover::WakeQueue<Delivery>;
        g_delivering = true;
    }
    if (!g_deliverer) g_deliverer = new Deliverer;
}

void StopMessageDelivery() {
    std::deque<Delivery> undelivered;  // dropped with their texts, outside the lock
    {
        std::lock_guard lock(g_deliveryMutex);
        g_delivering = false;
        if (g_deliveries) undelivered = g_deliveries->Take();
        // Senders waiting for a window that will never answer get 0.
        for (auto& pending : g_pendingSends) pending->done = true;
        g_pendingSends.clear();
    }
    g_sendDone.notify_all();
    delete std::exchange(g_deliverer, nullptr);
}

void PostToGuiThread(std::function<void()> fn) {
    Delivery call;
    call.kind = Delivery::kCall;
    call.fn = std::move(fn);
    Post(std::move(call));
}

void ServeSentMessages() { ServeSends(); }

void PushLoop(QEventLoop* loop) { g_loops.push_back(loop); }

void PopLoop(QEventLoop* loop) { g_loops.erase(std::remove(g_loops.begin(), g_loops.end(), loop), g_loops.end()); }

void QuitAllLoops() {
    for (QEventLoop* loop : g_loops) loop->exit(0);
}

// ---------------------------------------------------------------------------
TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    TShiftState s;
    if (modifiers & Qt::ShiftModifier) s << ssShift;
    if (modifiers & Qt::ControlModifier) s << ssCtrl;
    if (modifiers & Qt::AltModifier) s << ssAlt;
    if (buttons & Qt::LeftButton) s << ssLeft;
    if (buttons & Qt::RightButton) s << ssRight;
    if (buttons & Qt::MiddleButton) s << ssMiddle;
    return s;
}

Qt::KeyboardModifiers ModifiersFromKeyFlags(WPARAM flags) {
    Qt::KeyboardModifiers m;
    if (flags & MK_SHIFT) m |= Qt::ShiftModifier;
    if (flags & MK_CONTROL) m |= Qt::ControlModifier;
    return m;
}

WPARAM KeyFlagsFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    WPARAM f = 0;
    if (modifiers & Qt::ShiftModifier) f |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) f |= MK_CONTROL;
    if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
    if (buttons & Qt::RightButton) f |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) f |= MK_MBUTTON;
    return f;
}

namespace {

const std::pair<int, WORD> kKeys[] = {
    {Qt::Key_Backspace, VK_BACK},
    {Qt::Key_Tab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL},
    {Qt::Key_Alt, VK_MENU},
    {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},
    {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},
    {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},
    // Qt's codes of these keys are the VK codes of others (Num Lock's is
    // VK_LEFT's, '(' is VK_DOWN's, '.' is VK_DELETE's): give them their own.
    {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},
    {Qt::Key_Clear, 0x0C},
    {Qt::Key_Print, 0x2C},
    {Qt::Key_Help, 0x2F},
    {Qt::Key_Meta, 0x5B},
    {Qt::Key_Super_L, 0x5B},
    {Qt::Key_Super_R, 0x5C},
    {Qt::Key_Menu, 0x5D},
    {Qt::Key_NumLock, 0x90},
    {Qt::Key_ScrollLock, 0x91},
    // Punctuation as on the US layout: the VK_OEM_* key, or the digit key
    // that gives the character with Shift.
    {Qt::Key_Semicolon, 0xBA},
    {Qt::Key_Equal, 0xBB},
    {Qt::Key_Comma, 0xBC},
    {Qt::Key_Minus, 0xBD},
    {Qt::Key_Period, 0xBE},
    {Qt::Key_Slash, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},
    {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC},
    {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_Colon, 0xBA},
    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Less, 0xBC},
    {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Greater, 0xBE},
    {Qt::Key_Question, 0xBF},
    {Qt::Key_AsciiTilde, 0xC0},
    {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Bar, 0xDC},
    {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_QuoteDbl, 0xDE},
    {Qt::Key_Exclam, '1'},
    {Qt::Key_At, '2'},
    {Qt::Key_NumberSign, '3'},
    {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'},
    {Qt::Key_AsciiCircum, '6'},
    {Qt::Key_Ampersand, '7'},
    {Qt::Key_Asterisk, '8'},
    {Qt::Key_ParenLeft, '9'},
    {Qt::Key_ParenRight, '0'},
};

// What the platform reports for a key without a code of its own.
constexpr WORD kUnmappedKey = 0xFF;

}  // namespace

WORD VirtualKeyFromQt(int qtKey) {
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return static_cast<WORD>(qtKey);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (qtKey - Qt::Key_F1));
    for (const auto& [q, vk] : kKeys)
        if (q == qtKey) return vk;
    // Other characters keep their code: from 0xA0 on it names no key the layer handles.
    if (qtKey >= 0xA0 && qtKey <= 0xFFFF) return static_cast<WORD>(qtKey);
    return kUnmappedKey;
}

int QtKeyFromVirtualKey(WORD key) {
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return key;
    if (key >= VK_F1 && key < VK_F1 + 24) return Qt::Key_F1 + (key - VK_F1);
    for (const auto& [q, vk] : kKeys)
        if (vk == key) return q;
    return key;
}

}  // namespace detail

}  // namespace vcl

using vcl::detail::g_deliveryMutex;

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!vcl::detail::HandleExists(window)) return FALSE;
    vcl::detail::Delivery posted;
    posted.handle = window;
    posted.msg = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    return vcl::detail::Post(std::move(posted)) ? TRUE : FALSE;
}

BOOL PostTextMessage(HWND window, UINT message, WPARAM wParam, std::string text) {
    if (!vcl::detail::HandleExists(window)) return FALSE;
    vcl::detail::Delivery posted;
    posted.handle = window;
    posted.msg = message;
    posted.wParam = wParam;
    posted.text = std::make_unique<std::string>(std::move(text));
    return vcl::detail::Post(std::move(posted)) ? TRUE : FALSE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (vcl::IsMainThread()) {
        LRESULT result = 0;
        vcl::detail::Deliver(window, message, wParam, lParam, &result);
        return result;
    }
    if (!vcl::detail::HandleExists(window)) return 0;
    auto sent = std::make_shared<vcl::detail::SentMessage>(vcl::detail::SentMessage{window, message, wParam, lParam});
    {
        std::lock_guard lock(g_deliveryMutex);
        if (!vcl::detail::g_delivering) return 0;
        vcl::detail::g_pendingSends.push_back(sent);
        vcl::detail::Delivery serve;
        serve.kind = vcl::detail::Delivery::kServeSends;
        vcl::detail::g_deliveries->Push(std::move(serve));
    }
    vcl::detail::WakeMainThreadWaiters();
    std::unique_lock lock(g_deliveryMutex);
    vcl::detail::g_sendDone.wait(lock, [&] { return sent->done; });
    return sent->result;
}

LONG GetWindowLongA(HWND window, int index) {
    vcl::TWinControl* control = vcl::detail::LookupHandle(window);
    if (!control || index != GWL_STYLE) return 0;
    return static_cast<LONG>(control->WindowStyle());
}

LONG SetWindowLongA(HWND window, int index, LONG newLong) {
    vcl::TWinControl* control = vcl::detail::LookupHandle(window);
    if (!control || index != GWL_STYLE) return 0;
    const auto old = static_cast<LONG>(control->WindowStyle());
    control->SetWindowStyle(static_cast<DWORD>(newLong));
    return old;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
    vcl::TWinControl* control = vcl::detail::LookupHandle(window);
    if (!control || !control->Widget()) return FALSE;
    QWidget* target = control->Widget();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) target = area->viewport();
    if (rect)
        target->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        target->update();
    return TRUE;
}

BOOL IsWindow(HWND window) { return vcl::detail::HandleExists(window) ? TRUE : FALSE; }
