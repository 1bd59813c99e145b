// How a step of the engine that may fail tells its caller: it returns a
// Failure (none when it worked), or a Result with its value or the failure.
// The reason is a text the user reads as it stands after "pagestamp: FILE: ";
// a caller that knows more puts its own words before it (within). The kind
// is for the callers that act on it, as StampDocument does when it turns a
// failure into the code one of its public operations returns.
#pragma once

#include <string>
#include <utility>

namespace stamping {

class [[nodiscard]] Failure {
public:
    enum Kind {
        kNone,      // the step worked
        kFailed,    // it did not, for the reason given
        kWrite,     // a write failed; the reason is, or ends in, the system's
        kPassword,  // the file is encrypted and the passwords do not open it
    };

    // None: the step worked.
    Failure() = default;
    // A failure for a reason (which may be empty where none is known).
    static Failure because(std::string reason) { return Failure(kFailed, std::move(reason)); }
    static Failure writing(std::string reason) { return Failure(kWrite, std::move(reason)); }
    static Failure of(Kind kind, std::string reason) { return Failure(kind, std::move(reason)); }

    bool failed() const { return kind_ != kNone; }
    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }

    // The same failure told with the caller's context first: "context: reason",
    // or the context alone when there is no reason.
    Failure within(const std::string& context) const {
        return Failure(kind_, reason_.empty() ? context : context + ": " + reason_);
    }

private:
    Failure(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_ = kNone;
    std::string reason_;
};

// The value of a step that worked, or the failure of one that did not.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    // Only for a failure that is one.
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_.failed(); }
    // The value; a default one when the step failed.
    T& value() { return value_; }
    const T& value() const { return value_; }
    const Failure& failure() const { return failure_; }

private:
    T value_{};
    Failure failure_;
};

}  // namespace stamping
