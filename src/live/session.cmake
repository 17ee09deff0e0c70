# The live session: the live handle (RtspAccessImp) and its display worker (CDisplay), over the
# live path's pieces, the device's HTTP control and the player library.
set(_live ${CMAKE_SOURCE_DIR}/src/live)
add_library(trelvik_live_session STATIC
  ${_live}/callback_scope.cpp ${_live}/display.cpp ${_live}/rtsp_access_imp.cpp ${_live}/orv_live_client.cpp)
target_link_libraries(trelvik_live_session PUBLIC trelvik_live trelvik_http mirelo)
unset(_live)
