#include "util/async.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/redirect_error.hpp>

#include <set>

namespace mirvel::util {

asio::thread_pool& worker_pool() {
    // Never destroyed: a worker can be blocked for good (a read of standard
    // input), and joining it at exit would hang the program. Live workers also
    // keep the per-thread state of the libraries they used reachable.
    static asio::thread_pool* pool = new asio::thread_pool(4);
    return *pool;
}

namespace detail {

// Every wait list that ever parked a task of one loop.
class ParkedWaiters : public asio::execution_context::service {
public:
    using key_type = ParkedWaiters;
    static asio::execution_context::id id;

    explicit ParkedWaiters(asio::execution_context& context) : asio::execution_context::service(context) {}

    void shutdown() override {
        // Freeing a parked task may destroy other lists (which then leave the
        // set): take one at a time.
        while (!lists.empty()) {
            WaitList* list = *lists.begin();
            lists.erase(lists.begin());
            list->abandon();
        }
    }

    std::set<WaitList*> lists;
};

asio::execution_context::id ParkedWaiters::id;

}  // namespace detail

WaitList::~WaitList() {
    if (registry_) registry_->lists.erase(this);
    // Parked tasks that outlive the list are never resumed by it.
    for (auto& waiter : waiters_)
        if (waiter.slot.is_connected()) waiter.slot.clear();
}

void WaitList::track(const asio::any_io_executor& executor) {
    if (registry_) return;
    registry_ = &asio::use_service<detail::ParkedWaiters>(asio::query(executor, asio::execution::context));
    registry_->lists.insert(this);
}

void WaitList::untrack() {
    if (registry_) registry_->lists.erase(this);
    registry_ = nullptr;
}

void WaitList::abandon() {
    registry_ = nullptr;
    std::list<Waiter> parked;
    parked.swap(waiters_);
    for (auto& waiter : parked)
        if (waiter.slot.is_connected()) waiter.slot.clear();
    // `parked` goes last: freeing a task may free this list too.
}

void WaitList::wake_all() {
    while (!waiters_.empty()) {
        Waiter waiter = std::move(waiters_.front());
        waiters_.pop_front();
        if (waiter.slot.is_connected()) waiter.slot.clear();
        complete(std::move(waiter), {});
    }
}

void WaitList::complete(Waiter waiter, boost::system::error_code ec) {
    auto executor = waiter.executor;
    asio::post(executor, [handler = std::move(waiter.handler), ec, work = std::move(waiter.executor)]() mutable {
        std::move(handler)(ec);
    });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> Event::wait_for(std::chrono::steady_clock::duration timeout) {
    using namespace asio::experimental::awaitable_operators;
    if (set_) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    try {
        co_await (wait() || timer.async_wait(asio::use_awaitable));
    } catch (const asio::multiple_exceptions& e) {
        // A cancelled waiter cancels both waits; report it as one cancellation.
        std::rethrow_exception(e.first_exception());
    }
    co_return set_;
}

}  // namespace mirvel::util
