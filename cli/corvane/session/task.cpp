/*
 * Decides whether a task's stored exception is a cancellation: only a boost system_error with
 * operation_aborted counts, and a null pointer or any other exception does not.
 */
#include "corvane/session/task.hpp"

#include <boost/system/system_error.hpp>

namespace mirvel::corvane {

bool is_cancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace mirvel::corvane
