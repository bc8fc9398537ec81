// Base classes of the class library: closures, TObject, TComponent with
// ownership, string lists, window messages, component registration.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/vcl/messages.h"
#include "platform/vcl/sysutils.h"

namespace vcl {

// ---------------------------------------------------------------------------
// Closures: a member function together with the object it runs on.
// Comparable (same object and same member function) and possibly empty.
//
//   b->OnClick = {this, &TFormMain::CloseBtnClick};
//   if (b->OnClick) b->OnClick(b);
//   b->OnClick = nullptr;
//
// A closure can also wrap any callable (tests, glue); such a closure equals
// only its own copies.
template <class... Args>
class TClosure {
public:
    TClosure() = default;
    TClosure(std::nullptr_t) {}

    template <class C, class D>
    requires std::is_base_of_v<D, C> TClosure(C* object, void (D::*method)(Args...)) {
        if (!object || !method) return;
        object_ = static_cast<D*>(object);
        static_assert(sizeof(method) <= sizeof(methodBytes_));
        std::memcpy(methodBytes_, &method, sizeof(method));
        invoke_ = &InvokeMember<D>;
    }

    template <class F>
    requires(std::is_invocable_v<F&, Args...> && !std::is_same_v<std::decay_t<F>, TClosure> &&
             !std::is_same_v<std::decay_t<F>, std::nullptr_t>) static TClosure FromFunction(F function) {
        TClosure c;
        auto holder = std::make_shared<std::function<void(Args...)>>(std::move(function));
        c.object_ = holder.get();
        c.keep_ = std::move(holder);
        c.invoke_ = &InvokeFunction;
        return c;
    }

    explicit operator bool() const { return invoke_ != nullptr; }

    void operator()(Args... args) const {
        if (invoke_) invoke_(object_, methodBytes_, std::forward<Args>(args)...);
    }

    // The object the closure runs on (null when empty).
    void* Object() const { return object_; }

    friend bool operator==(const TClosure& a, const TClosure& b) {
        return a.invoke_ == b.invoke_ && a.object_ == b.object_ &&
               std::memcmp(a.methodBytes_, b.methodBytes_, sizeof(methodBytes_)) == 0;
    }
    friend bool operator==(const TClosure& a, std::nullptr_t) { return !a; }

private:
    using Invoker = void (*)(void*, const unsigned char*, Args&&...);

    template <class D>
    static void InvokeMember(void* object, const unsigned char* bytes, Args&&... args) {
        void (D::*method)(Args...);
        std::memcpy(&method, bytes, sizeof(method));
        (static_cast<D*>(object)->*method)(std::forward<Args>(args)...);
    }
    static void InvokeFunction(void* object, const unsigned char*, Args&&... args) {
        (*static_cast<std::function<void(Args...)>*>(object))(std::forward<Args>(args)...);
    }

    void* object_ = nullptr;
    alignas(std::max_align_t) unsigned char methodBytes_[2 * sizeof(void*)] = {};
    Invoker invoke_ = nullptr;
    std::shared_ptr<void> keep_;
};

class TObject;
class TComponent;

// ---------------------------------------------------------------------------
// Geometry
struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Contains(const TPoint& p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
    operator RECT() const { return RECT{Left, Top, Right, Bottom}; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(int x, int y) { return TPoint{x, y}; }
inline TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }
inline TRect Bounds(int left, int top, int width, int height) { return TRect{left, top, left + width, top + height}; }

// ---------------------------------------------------------------------------
// Small sets of enumerators, as the platform's set types:
//   TBorderIcons icons{biSystemMenu, biMinimize};  icons.Contains(biMinimize)
//   TShiftState() << ssShift
template <class E>
class TSetOf {
public:
    TSetOf() = default;
    TSetOf(std::initializer_list<E> items) {
        for (E e : items) *this << e;
    }
    bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    TSetOf& operator<<(E e) {
        bits_ |= Bit(e);
        return *this;
    }
    TSetOf& operator>>(E e) {
        bits_ &= ~Bit(e);
        return *this;
    }
    bool Empty() const { return bits_ == 0; }
    void Clear() { bits_ = 0; }
    unsigned long Bits() const { return bits_; }
    friend bool operator==(const TSetOf&, const TSetOf&) = default;

private:
    static unsigned long Bit(E e) { return 1ul << static_cast<unsigned>(e); }
    unsigned long bits_ = 0;
};

// ---------------------------------------------------------------------------
// Input state
enum TShiftStateEnum { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSetOf<TShiftStateEnum>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// ---------------------------------------------------------------------------
// Event types
using TNotifyEvent = TClosure<TObject*>;
using TMouseEvent = TClosure<TObject*, TMouseButton, TShiftState, int, int>;  // Sender, Button, Shift, X, Y
using TKeyEvent = TClosure<TObject*, WORD&, TShiftState>;                     // Sender, Key, Shift
using TKeyPressEvent = TClosure<TObject*, char&>;

// ---------------------------------------------------------------------------
// Window messages. A message map overrides Dispatch, handles its messages and
// passes every other message on to the inherited Dispatch.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;

    WORD WParamLo() const { return LOWORD(WParam); }
    WORD WParamHi() const { return HIWORD(WParam); }
    WORD LParamLo() const { return LOWORD(static_cast<std::uintptr_t>(LParam)); }
    WORD LParamHi() const { return HIWORD(static_cast<std::uintptr_t>(LParam)); }
};

// The text of a message posted with PostTextMessage, or sent with lParam
// pointing to a std::string (valid while its handler runs).
const std::string& MessageText(const TMessage& message);

// ---------------------------------------------------------------------------
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    // Routes a message to the class's message handling; the base passes it to
    // DefaultHandler. Overrides handle their messages and call the inherited
    // Dispatch for the rest.
    virtual void Dispatch(TMessage& message);
    virtual void DefaultHandler(TMessage& message);
};

// Owner deletes owned components (last added first) when it is destroyed.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    long Tag() const { return tag_; }
    void SetTag(long tag) { tag_ = tag; }

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    void DestroyComponents();
    bool Destroying() const { return destroying_; }

protected:
    void SetDestroying() { destroying_ = true; }

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::string name_;
    long tag_ = 0;
    bool destroying_ = false;
};

// ---------------------------------------------------------------------------
// String lists. Text() joins the strings, each followed by "\n"; SetText
// starts a new string at each CR, LF or CR LF.
class TStrings : public TObject {
public:
    virtual int Count() const = 0;
    virtual std::string Strings(int index) const = 0;
    virtual void SetStrings(int index, const std::string& text) = 0;
    void SetString(int index, const std::string& text) { SetStrings(index, text); }
    std::string operator[](int index) const { return Strings(index); }

    virtual void Insert(int index, const std::string& text) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    int Add(const std::string& text);
    void Assign(const TStrings& source);
    std::vector<std::string> ToVector() const;

    std::string Text() const;
    virtual void SetText(const std::string& text);

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate() {
        if (updateCount_ > 0) --updateCount_;
    }

protected:
    int UpdateCount() const { return updateCount_; }
    void CheckIndex(int index, int limit) const;  // throws EStringListError

private:
    int updateCount_ = 0;
};

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vcl
