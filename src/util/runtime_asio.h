#pragma once

// The runtime as Asio code sees it: the workers' executor, for sockets,
// timers and coroutines, and `blocking`, which lets a coroutine wait for
// blocking work without holding a worker. Include this only in .cpp files that
// need an executor: Asio is heavy to compile.

#include "util/runtime.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quoll::runtime {

// The workers' executor; creates the runtime on first use.
[[nodiscard]] boost::asio::any_io_executor executor();

// Runs `work` on a blocking thread and resumes the awaiting coroutine on its
// own executor with the result; an exception thrown by `work` is rethrown at
// the `co_await`.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F work)
{
    using Result = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    auto initiate = [](auto handler, F work) {
        auto resume_on = boost::asio::get_associated_executor(handler, executor());
        spawn_blocking([work = std::move(work), handler = std::move(handler), resume_on]() mutable {
            std::exception_ptr failure;
            std::optional<Value> value;
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    value.emplace();
                } else {
                    value.emplace(work());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            boost::asio::post(resume_on, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                std::move(handler)(failure, std::move(value));
            });
        });
    };
    auto value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
        void(std::exception_ptr, std::optional<Value>)>(std::move(initiate), boost::asio::use_awaitable, std::move(work));
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*value);
}

}
