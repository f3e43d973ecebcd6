/*
 * Sorts a caught exception for the run. A Boost.Asio operation_aborted system error counts as
 * cancellation and is checked first. Then come Ctrl+C and exit requests, and anything else is a
 * failure.
 */
#include "corvane/common/task.hpp"

#include "util/errors.hpp"

#include <boost/system/system_error.hpp>

namespace mirvel::corvane {

bool is_cancellation(const std::exception_ptr& error) {
    // No error at all is not a cancellation.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

Caught sort_caught(const std::exception_ptr& error) {
    if (is_cancellation(error)) return Caught::cancelled;
    try {
        std::rethrow_exception(error);
    } catch (const util::KeyboardInterrupt&) {
        return Caught::interrupted;
    } catch (const util::ExitRequest&) {
        return Caught::exit_request;
    } catch (...) {
        return Caught::failure;
    }
}

}  // namespace mirvel::corvane
