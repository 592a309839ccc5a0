// What an operation that can fail returns: success, or why it failed.
#pragma once

#include <string>
#include <utility>

namespace quorel {

// The result of an operation that can fail: ok(), or a failure whose
// message() names the value, the file or the resource at fault. Cheap to
// return; must be looked at ([[nodiscard]]): a failed call changed nothing
// unless its comment says otherwise.
class [[nodiscard]] Status {
  public:
    // Success.
    Status() = default;

    // A failure saying `message` (not empty).
    static Status failure(std::string message) {
        Status s;
        s.failed_ = true;
        s.message_ = std::move(message);
        return s;
    }

    // Whether the operation succeeded.
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    // Why it failed; empty on success.
    const std::string& message() const { return message_; }

  private:
    bool failed_ = false;
    std::string message_;
};

}  // namespace quorel
