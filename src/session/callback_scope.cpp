/*
 * Keeps one handle per thread and puts the previous one back on destruction, so nested callbacks
 * unwind in order.
 */
#include "session/callback_scope.h"

namespace rtsp_access {
namespace {

thread_local int32_t t_handle = 0;

}  // namespace

CallbackScope::CallbackScope(int32_t handle) : previous_(t_handle) { t_handle = handle; }

CallbackScope::~CallbackScope() { t_handle = previous_; }

bool CallbackScope::Inside(int32_t handle) { return handle > 0 && t_handle == handle; }

}  // namespace rtsp_access
