// quillet/result.hpp - the results of quillet.hpp: a value or the error that
// took its place, as std::expected has them, and item_error, which names
// the entry at fault. quillet.hpp states the rules; each header of
// quillet/ may be included alone.
#ifndef QUILLET_RESULT_HPP
#define QUILLET_RESULT_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "quillet.hpp needs C++20 (-std=c++20; in CMake, link Quillet::cxx); C programs include quillet.h"
#endif

#if defined(__cplusplus) && __cplusplus >= 202002L

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <new>

// Lets clang warn of a pointer or view kept beyond the object it points into.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::lifetimebound)
#define QUILLET_LIFETIMEBOUND [[clang::lifetimebound]]
#endif
#endif
#ifndef QUILLET_LIFETIMEBOUND
#define QUILLET_LIFETIMEBOUND
#endif

namespace quillet {

namespace detail {

// errno as an error code; the C functions set it with every failure.
inline std::error_code last_error() noexcept
{
    return {errno, std::system_category()};
}

inline std::error_code system_error(int value) noexcept
{
    return {value, std::system_category()};
}

// Owns a pointer, which Free releases: the part of std::unique_ptr that
// the owners use. <memory>, with its shared pointers and atomics, would
// cost a unit that includes one header of quillet/ more to compile than
// all the rest of it.
template <class T, class Free>
class owner {
public:
    owner() noexcept = default;
    explicit owner(T *owned) noexcept : p_(owned) {}
    owner(owner &&other) noexcept : p_(other.release()) {}
    owner &operator=(owner &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~owner() { reset(); }

    T *get() const noexcept { return p_; }
    T *operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    [[nodiscard]] T *release() noexcept { return std::exchange(p_, nullptr); }
    void reset(T *owned = nullptr) noexcept
    {
        if (T *old = std::exchange(p_, owned))
            Free()(old);
    }

private:
    T *p_ = nullptr;
};

struct free_text {
    void operator()(char *s) const noexcept { std::free(s); }
};

// The object a pointer to a member of C is applied to, as std::invoke()
// finds it: object itself, what a std::reference_wrapper refers to, or
// what a pointer points to.
template <class C, class T>
constexpr decltype(auto) object_of(T &&object)
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_base_of_v<C, U>)
        return std::forward<T>(object);
    else if constexpr (!std::is_same_v<std::unwrap_reference_t<U>, U>)
        return object.get();
    else
        return *std::forward<T>(object);
}

template <class M, class C, class T, class... A>
constexpr decltype(auto) invoke_member(M C::*member, T &&object, A &&...args)
{
    if constexpr (std::is_function_v<M>)
        return (detail::object_of<C>(std::forward<T>(object)).*member)(std::forward<A>(args)...);
    else
        return detail::object_of<C>(std::forward<T>(object)).*member;
}

// std::invoke(), without <functional>: its hash tables and searchers would
// cost a unit more to compile than the rest of quillet/.
template <class F, class... A>
constexpr decltype(auto) invoke(F &&f, A &&...args) noexcept(std::is_nothrow_invocable_v<F, A...>)
{
    if constexpr (std::is_member_pointer_v<std::remove_cvref_t<F>>)
        return detail::invoke_member(f, std::forward<A>(args)...);
    else
        return std::forward<F>(f)(std::forward<A>(args)...);
}

} // namespace detail

namespace detail {

// A T or an E, as std::variant<T, E> holds one for a result: it copies and
// moves as the one it holds does. <variant>, made for any number of types,
// would cost each unit that makes a result more than the rest of it.
template <class T, class E>
class value_or_error {
public:
    template <class... A>
    explicit value_or_error(std::in_place_index_t<0>, A &&...args) : value_(std::forward<A>(args)...), index_(0)
    {
    }
    template <class... A>
    explicit value_or_error(std::in_place_index_t<1>, A &&...args) : error_(std::forward<A>(args)...), index_(1)
    {
    }
    value_or_error(const value_or_error &other)
        requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
        : index_(other.index_)
    {
        construct_from(other);
    }
    value_or_error(value_or_error &&other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                                    std::is_nothrow_move_constructible_v<E>)
        requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
        : index_(other.index_)
    {
        construct_from(std::move(other));
    }
    value_or_error &operator=(const value_or_error &other)
        requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E> &&
                 std::is_copy_assignable_v<T> && std::is_copy_assignable_v<E>)
    {
        if (index_ == other.index_)
            assign_from(other);
        else
            *this = value_or_error(other); // a throwing copy leaves this as it was
        return *this;
    }
    value_or_error &operator=(value_or_error &&other) noexcept(
        std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E> &&
        std::is_nothrow_move_assignable_v<T> && std::is_nothrow_move_assignable_v<E>)
        requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E> &&
                 std::is_move_assignable_v<T> && std::is_move_assignable_v<E>)
    {
        if (index_ == other.index_) {
            assign_from(std::move(other));
        } else {
            destroy();
            index_ = other.index_;
            construct_from(std::move(other));
        }
        return *this;
    }
    ~value_or_error() { destroy(); }

    std::size_t index() const noexcept { return index_; }
    T *value_if() noexcept { return index_ == 0 ? __builtin_addressof(value_) : nullptr; }
    const T *value_if() const noexcept { return index_ == 0 ? __builtin_addressof(value_) : nullptr; }
    E *error_if() noexcept { return index_ == 1 ? __builtin_addressof(error_) : nullptr; }
    const E *error_if() const noexcept { return index_ == 1 ? __builtin_addressof(error_) : nullptr; }

private:
    // Makes the member that other holds, whose index this one has taken.
    template <class Other>
    void construct_from(Other &&other)
    {
        if (index_ == 0)
            ::new (static_cast<void *>(__builtin_addressof(value_))) T(std::forward<Other>(other).value_);
        else
            ::new (static_cast<void *>(__builtin_addressof(error_))) E(std::forward<Other>(other).error_);
    }
    template <class Other>
    void assign_from(Other &&other)
    {
        if (index_ == 0)
            value_ = std::forward<Other>(other).value_;
        else
            error_ = std::forward<Other>(other).error_;
    }
    void destroy() noexcept
    {
        if (index_ == 0)
            value_.~T();
        else
            error_.~E();
    }

    union {
        T value_;
        E error_;
    };
    unsigned char index_;
};

// std::get_if() of a value_or_error, or of a const one.
template <std::size_t I, class V>
auto get_if(V *v) noexcept
{
    if constexpr (I == 0)
        return v->value_if();
    else
        return v->error_if();
}

} // namespace detail

/* ------------------------------------------------------------------------
 * Results
 * ------------------------------------------------------------------------ */

class text;
class conf;
class file_monitor;

// A failure that names its item: the error, and the entry of a list or the
// path of a range that caused it, counted from 0 (npos where none did), with
// why, a clause saying what is wrong with it (null where error says all).
// conf::write() and the builders from ranges give one.
struct item_error {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::error_code code;
    std::size_t item = npos;
    const char *why = nullptr;
    const char *about = nullptr; // what of the item why is said of: "the key"

    item_error() noexcept = default;
    item_error(std::error_code error, std::size_t at = npos, const char *reason = nullptr,
               const char *of = nullptr) noexcept
        : code(error), item(at), why(reason), about(of)
    {
    }

    // "entry 3: the key holds '=', ..." where an item is named, else the
    // error's own message.
    std::string message(const char *noun = "entry") const
    {
        if (item == npos)
            return code.message();
        std::string said = std::string(noun) + " " + std::to_string(item) + ": ";
        if (about && why)
            said.append(about).append(" ");
        return said + (why ? why : code.message());
    }
};

namespace detail {

// The owners whose members hand out views into what they own: reaching into
// a temporary one through a result would leave the view dangling.
template <class T>
concept view_owner = std::is_same_v<T, text> || std::is_same_v<T, conf> || std::is_same_v<T, file_monitor>;

inline const std::error_code &code_of(const std::error_code &error) noexcept { return error; }
inline const std::error_code &code_of(const item_error &error) noexcept { return error.code; }

[[noreturn]] inline void throw_error(const std::error_code &error)
{
#if defined(__cpp_exceptions)
    throw std::system_error(error);
#else
    (void)error;
    std::abort();
#endif
}

// The exception keeps the entry that the error names, and why.
[[noreturn]] inline void throw_error(const item_error &error)
{
#if defined(__cpp_exceptions)
    if (error.item != item_error::npos)
        throw std::system_error(error.code, error.message());
#endif
    throw_error(error.code);
}

template <class R>
concept a_result = requires { typename R::value_type; typename R::error_type; };

} // namespace detail

// A value, or the error that took its place, with the names of
// std::expected; E is std::error_code, or item_error where the failure names
// an entry. *r, r-> and value() of an error hold no value to give: value()
// throws std::system_error (aborts under -fno-exceptions; of an item_error
// that names an entry, its what() says the entry and why), *r and r->
// abort. and_then(), transform(), or_else() and error_or() chain results
// as std::expected's do.
// On an rvalue result, *r and value() give the value itself, not a
// reference into the temporary, and r-> of a temporary text, conf or
// file_monitor does not compile, since what it reached would die with the
// statement. A result<bool> has no operator bool, so that `if (r)` cannot
// be mistaken for a test of the value. `if (!r)` is a failure for every
// result, result<void> included.
template <class T, class E = std::error_code>
class [[nodiscard]] result {
public:
    using value_type = T;
    using error_type = E;

    result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)
        : v_(std::in_place_index<0>, std::move(value))
    {
    }
    result(E error) noexcept : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    // The same as has_value().
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept
        requires(!std::is_same_v<T, bool>)
    {
        return has_value();
    }
    // The error, or an empty one when there is a value.
    E error() const noexcept
    {
        if (v_.index() == 1)
            return *detail::get_if<1>(&v_);
        return E();
    }

    T &operator*() & noexcept QUILLET_LIFETIMEBOUND { return held(); }
    const T &operator*() const & noexcept QUILLET_LIFETIMEBOUND { return held(); }
    T operator*() && noexcept(std::is_nothrow_move_constructible_v<T>) { return std::move(held()); }
    T *operator->() & noexcept { return &held(); }
    const T *operator->() const & noexcept { return &held(); }
    T *operator->() && requires detail::view_owner<T> = delete;
    const T *operator->() const && requires detail::view_owner<T> = delete;

    T &value() & QUILLET_LIFETIMEBOUND { return checked(); }
    const T &value() const & QUILLET_LIFETIMEBOUND { return checked(); }
    T value() && { return std::move(checked()); }

    template <class U>
    T value_or(U &&fallback) const &
    {
        return has_value() ? held() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U &&fallback) &&
    {
        return has_value() ? std::move(held()) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(value), a result of the same error type, or this error.
    template <class F>
    auto and_then(F &&f) const &
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const T &>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::error_type, E>);
        return has_value() ? detail::invoke(std::forward<F>(f), held()) : R(error());
    }
    template <class F>
    auto and_then(F &&f) &&
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, T &&>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::error_type, E>);
        return has_value() ? detail::invoke(std::forward<F>(f), std::move(held())) : R(error());
    }
    // A result of f(value), or this error.
    template <class F>
    auto transform(F &&f) const &
    {
        return and_then([&](const T &v) { return wrap<F>(std::forward<F>(f), v); });
    }
    template <class F>
    auto transform(F &&f) &&
    {
        return std::move(*this).and_then([&](T &&v) { return wrap<F>(std::forward<F>(f), std::move(v)); });
    }
    // This value, or f(error), a result of the same value type.
    template <class F>
    auto or_else(F &&f) const &
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const E &>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::value_type, T>);
        return has_value() ? R(held()) : detail::invoke(std::forward<F>(f), *detail::get_if<1>(&v_));
    }
    template <class F>
    auto or_else(F &&f) &&
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, E &&>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::value_type, T>);
        return has_value() ? R(std::move(held())) : detail::invoke(std::forward<F>(f), std::move(*detail::get_if<1>(&v_)));
    }
    // The error, or fallback where there is a value.
    template <class G>
    E error_or(G &&fallback) const
    {
        return has_value() ? static_cast<E>(std::forward<G>(fallback)) : *detail::get_if<1>(&v_);
    }

private:
    // f(args...) as a result of this error type: result<void, E> where f
    // gives nothing.
    template <class F, class... A>
    static auto wrap(F &&f, A &&...args)
    {
        using U = std::remove_cvref_t<std::invoke_result_t<F, A...>>;
        if constexpr (std::is_void_v<U>) {
            detail::invoke(std::forward<F>(f), std::forward<A>(args)...);
            return result<void, E>();
        } else {
            return result<U, E>(detail::invoke(std::forward<F>(f), std::forward<A>(args)...));
        }
    }

    T &held() noexcept
    {
        if (!has_value())
            std::abort();
        return *detail::get_if<0>(&v_);
    }
    const T &held() const noexcept { return const_cast<result *>(this)->held(); }

    T &checked()
    {
        if (!has_value())
            detail::throw_error(*detail::get_if<1>(&v_));
        return *detail::get_if<0>(&v_);
    }
    const T &checked() const { return const_cast<result *>(this)->checked(); }

    detail::value_or_error<T, E> v_;
};

// The result of a call that gives nothing back but success: a
// default-constructed one is a success, one made of an error a failure (an
// empty error too, so that no failure reads as success). It converts to
// nothing else: an old `std::error_code e = c.set(...)`, true on failure, no
// longer compiles.
template <class E>
class [[nodiscard]] result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    result() noexcept = default;
    result(E error) noexcept : error_(std::move(error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    // The error, or an empty one on success.
    E error() const noexcept { return error_; }
    // Nothing on success; throws std::system_error (aborts under
    // -fno-exceptions) on a failure.
    void value() const
    {
        if (failed_)
            detail::throw_error(error_);
    }

    // f(), a result of the same error type, or this error.
    template <class F>
    auto and_then(F &&f) const
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::error_type, E>);
        return failed_ ? R(error_) : detail::invoke(std::forward<F>(f));
    }
    // A result of f(), or this error.
    template <class F>
    auto transform(F &&f) const
    {
        using U = std::remove_cvref_t<std::invoke_result_t<F>>;
        if constexpr (std::is_void_v<U>) {
            if (!failed_)
                detail::invoke(std::forward<F>(f));
            return *this;
        } else {
            return failed_ ? result<U, E>(error_) : result<U, E>(detail::invoke(std::forward<F>(f)));
        }
    }
    // This success, or f(error), a result<void> too.
    template <class F>
    auto or_else(F &&f) const
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const E &>>;
        static_assert(detail::a_result<R> && std::is_void_v<typename R::value_type>);
        return failed_ ? detail::invoke(std::forward<F>(f), error_) : R();
    }
    // The error, or fallback on success.
    template <class G>
    E error_or(G &&fallback) const
    {
        return failed_ ? error_ : static_cast<E>(std::forward<G>(fallback));
    }

private:
    E error_{};
    bool failed_ = false;
};

namespace detail {

// A success where error is empty, else the failure.
inline result<void> void_result(std::error_code error) noexcept
{
    if (error)
        return error;
    return {};
}

} // namespace detail

} // namespace quillet

#endif // C++20
#endif
