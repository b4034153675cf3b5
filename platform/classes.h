// The root object class, method-pointer events and the exceptions of the class library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class TObject {
public:
    virtual ~TObject() = default;
};

// A method pointer: a member function together with the object it is called on. An empty one is
// skipped by whoever fires it, so callers test it before each call.
template <class... Args> class TMethod {
public:
    using Code = void (TObject::*)(Args...);

    TMethod() = default;
    TMethod(TObject* object, Code code) : m_object(object), m_code(code) {}
    template <class T>
    TMethod(T* object, void (T::*code)(Args...)) : m_object(object), m_code(static_cast<Code>(code))
    {
    }

    explicit operator bool() const { return m_object != nullptr && m_code != nullptr; }
    void operator()(Args... args) const { (m_object->*m_code)(args...); }
    bool operator==(const TMethod&) const = default;

private:
    TObject* m_object{nullptr};
    Code m_code{nullptr};
};

using TNotifyEvent = TMethod<TObject*>;

enum class TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

// Modifier keys and mouse buttons held while a mouse event happens.
enum TShiftStateElement : std::uint8_t {
    ssShift = 1 << 0,
    ssAlt = 1 << 1,
    ssCtrl = 1 << 2,
    ssLeft = 1 << 3,
    ssRight = 1 << 4,
    ssMiddle = 1 << 5,
};
using TShiftState = std::uint8_t;

using TMouseEvent = TMethod<TObject*, TMouseButton, TShiftState, int, int>;

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends the current operation without telling the user: the event loop drops it without a box.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// A form description that cannot be read: damaged, truncated, or naming what the form lacks.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

// A property value that the object cannot take, such as an event bound to a handler the form
// does not publish.
class EPropertyError : public EReadError {
public:
    using EReadError::EReadError;
};

// A form description that cannot be written.
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// A named resource that is not in the registry.
class EResNotFound : public Exception {
public:
    using Exception::Exception;
};
