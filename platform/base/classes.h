#pragma once
// The component-and-event base of our window layer: objects, owned components,
// the exception base class and the event types that handlers are bound with.

#include <functional>
#include <string>
#include <utility>

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

class TComponent : public TObject {
 public:
  std::string Name;
};

// The base of every error the program raises; its message is the error's text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Binds a handler method of a window to an event: Bind(this, &TForm1::Button1Click).
template <class Owner, class... Args>
auto Bind(Owner* owner, void (Owner::*handler)(Args...)) {
  return [owner, handler](Args... args) { (owner->*handler)(std::forward<Args>(args)...); };
}
