// The Orv_* exports: each checks its arguments and forwards to the library's objects. No
// exception crosses this boundary.
#include "mirelo/mirelo.h"

#include <exception>

#include "player/library.h"

using mirelo::Library;

namespace {

template <typename F>
int32_t guarded(F&& body) {
    try {
        return body();
    } catch (const std::exception&) {
        return ORV_ERR_FAILED;
    } catch (...) {
        return ORV_ERR_FAILED;
    }
}

}  // namespace

extern "C" {

ORV_API int32_t ORV_CALL Orv_Initial(void) { return guarded([] { return Library::initialise(); }); }

ORV_API int32_t ORV_CALL Orv_Free(void) { return guarded([] { return Library::release(); }); }

ORV_API const char* ORV_CALL Orv_GetVersion(void) { return "mirelo 0.1.0"; }

}  // extern "C"
