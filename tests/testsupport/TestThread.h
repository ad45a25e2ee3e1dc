#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "tests/testsupport/Eventually.h"

// A thread of a test whose end is waited for with a limit, for a body that waits
// on what the code under test does (reads until a parser lets go, sleeps until
// the clock moves on, sends into a socket nothing may read): a fault fails the
// test with a message instead of hanging it.
//
// The body runs at once, and what it holds is destroyed when it returns, as with
// a std::thread; it may take a std::stop_token, which the destructor asks to stop
// before it waits for the body as join() does.
class TestThread {
  public:
    TestThread() = default;
    template <class Body>
    explicit TestThread(Body body) {
        ended_ = std::async(std::launch::async,
                            [body = std::move(body), stop = stop_.get_token()]() mutable {
                                Body run = std::move(body);
                                if constexpr (std::is_invocable_v<Body&, std::stop_token>) {
                                    run(stop);
                                } else {
                                    run();
                                }
                            });
    }
    ~TestThread() { stopAndJoin(); }
    TestThread(TestThread&&) = default;
    // Ends this thread as the destructor does, then takes the other's.
    TestThread& operator=(TestThread&& other) {
        if (this != &other) {
            stopAndJoin();
            stop_ = std::move(other.stop_);
            ended_ = std::move(other.ended_);
        }
        return *this;
    }

    bool joinable() const { return ended_.valid(); }
    void requestStop() { stop_.request_stop(); }

    // Waits for the body to end, as finishesOrRelease does: past `limit` the test
    // fails with `failure`, and `release` (when given) is called once a second to
    // end what the body waits for; a body that still does not end stops the test
    // program. True when it ended within the limit. What the body threw fails
    // the test.
    bool join(const char* failure = "a thread of the test did not end",
              const std::function<void()>& release = {},
              std::chrono::milliseconds limit = kEventuallyLimit) {
        if (!ended_.valid()) {
            return true;
        }
        const bool inTime = finishesOrRelease(
            ended_,
            [&release] {
                if (release) {
                    release();
                }
            },
            failure, limit);
        try {
            ended_.get();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "a thread of the test threw: " << error.what();
        } catch (...) {
            ADD_FAILURE() << "a thread of the test threw";
        }
        return inTime;
    }

  private:
    void stopAndJoin() {
        if (ended_.valid()) {
            stop_.request_stop();
            join();
        }
    }

    std::stop_source stop_;
    std::future<void> ended_;
};
