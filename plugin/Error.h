// Errors as returned values: the error type of the plug-in model and a value-or-error result.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace wendlethorn::plugin {

// What went wrong. The numbers are stable so that a render status (AUAudioUnitStatus) can carry
// them; 0 is never an error.
enum class ErrorCode : std::int32_t {
    invalidFormat = -1001,          // a sample rate or channel count no bus can have
    formatNotSupported = -1002,     // the plug-in cannot render with its busses' formats
    invalidPropertyValue = -1003,   // e.g. a maximum frame count of 0
    outOfMemory = -1004,            // render resources could not be allocated
    uninitialized = -1101,          // render call outside allocate/deallocate
    tooManyFramesToProcess = -1102, // render call longer than maximumFramesToRender
    componentNotFound = -1201,      // no class registered under a description
    instantiationFailed = -1202,    // the plug-in's factory failed without an error of its own
    unsupportedOption = -1203,      // e.g. out-of-process loading
    presetNotFound = -1301,         // no user preset with that number
    notAUserPreset = -1302,         // user presets have negative numbers
    observerTableFull = -1401,      // every observer slot is taken
};

// An error: a code for programs and a message for people (printed after "Engine start error: "
// and the like, so it reads as a sentence fragment without a trailing full stop).
struct Error {
    ErrorCode code = ErrorCode::invalidPropertyValue;
    std::string message{};

    // The text shown to people: the message, or the code's name when the message is empty.
    [[nodiscard]] std::string description() const;

    friend bool operator==(const Error&, const Error&) = default;
};

// The name of a code, e.g. "formatNotSupported".
[[nodiscard]] const char* toString(ErrorCode code) noexcept;

// A value or an error. Reading value() of an error is a programming fault and aborts; check ok()
// (or the bool conversion) first.
template <class T> class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : content_(std::in_place_index<1>, std::move(error)) {}

    // A value of a convertible type, e.g. shared_ptr<Derived> for shared_ptr<Base>.
    template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> && std::is_convertible_v<U&&, T>)
        Result(U&& value)
        : content_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    // A result of a convertible type, e.g. shared_ptr<Derived> to shared_ptr<Base>.
    template <class U>
    requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U&&>) Result(Result<U>&& other)
        : content_(other.ok() ? Content(std::in_place_index<0>, T(std::move(other).value()))
                              : Content(std::in_place_index<1>, std::move(other).error())) {}

    [[nodiscard]] bool ok() const noexcept { return content_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    [[nodiscard]] T& value() & { return *checkedValue(); }
    [[nodiscard]] const T& value() const& { return *checkedValue(); }
    [[nodiscard]] T&& value() && { return std::move(*checkedValue()); }
    [[nodiscard]] T* operator->() { return checkedValue(); }
    [[nodiscard]] const T* operator->() const { return checkedValue(); }
    [[nodiscard]] T& operator*() & { return *checkedValue(); }
    [[nodiscard]] const T& operator*() const& { return *checkedValue(); }

    // The error; an error result only.
    [[nodiscard]] const Error& error() const& { return *checkedError(); }
    [[nodiscard]] Error&& error() && { return std::move(*checkedError()); }

    [[nodiscard]] T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    using Content = std::variant<T, Error>;

    // Both the const and the mutable readers go through these, so the check exists once.
    template <class Self> static auto* valueOf(Self& self) {
        auto* v = std::get_if<0>(&self.content_);
        if (v == nullptr) {
            std::abort();
        }
        return v;
    }
    template <class Self> static auto* errorOf(Self& self) {
        auto* e = std::get_if<1>(&self.content_);
        if (e == nullptr) {
            std::abort();
        }
        return e;
    }
    T* checkedValue() { return valueOf(*this); }
    const T* checkedValue() const { return valueOf(*this); }
    Error* checkedError() { return errorOf(*this); }
    const Error* checkedError() const { return errorOf(*this); }

    Content content_;
};

// Success or an error, for operations that return nothing else.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    [[nodiscard]] static Result success() { return {}; }

    [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    // The error; an error result only.
    [[nodiscard]] const Error& error() const& {
        if (!error_) {
            std::abort();
        }
        return *error_;
    }

private:
    std::optional<Error> error_;
};

} // namespace wendlethorn::plugin
