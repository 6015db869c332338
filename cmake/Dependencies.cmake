# SDL3 and Dear ImGui, pinned. Taken from a local folder of source tarballs when one is
# present (checked against the pinned SHA-256 sums), otherwise fetched from upstream at
# the same commits. Nothing of theirs lives in this repository.
include(FetchContent)

set(_default_deps "$ENV{TOLVARIN_DEPS_DIR}")
if(NOT _default_deps)
  set(_default_deps "${PROJECT_SOURCE_DIR}/../shared/deps")
endif()
set(TOLVARIN_DEPS_DIR "${_default_deps}" CACHE PATH
    "Folder holding the pinned SDL3 and Dear ImGui source tarballs (optional)")

set(SDL3_TARBALL   "SDL3-3.4.14.tar.gz")
set(SDL3_SHA256    "6cb08f50f805dcaeef4d74e33e9ac2684175517e778ff4af79f58de7d4833ca2")
set(SDL3_GIT       "https://github.com/libsdl-org/SDL.git")
set(SDL3_COMMIT    "147a8ee32dbf9ac02f3794964490687b6bbda1bc")
set(IMGUI_TARBALL  "imgui-1.92.9b.tar.gz")
set(IMGUI_SHA256   "e05d09371443ea6bf6ce487c56f1f021de85266c8fbc8b597231b2bd2e2789d2")
set(IMGUI_GIT      "https://github.com/ocornut/imgui.git")
set(IMGUI_COMMIT   "f1cc2ae15e53a861a874c3034aae6798fde194ab")

function(tolvarin_declare name tarball sha256 git commit)
  set(local "${TOLVARIN_DEPS_DIR}/${tarball}")
  if(EXISTS "${local}")
    message(STATUS "${name}: using ${local}")
    FetchContent_Declare(${name} URL "${local}" URL_HASH SHA256=${sha256})
  else()
    message(STATUS "${name}: no local tarball, fetching ${git} at ${commit}")
    FetchContent_Declare(${name} GIT_REPOSITORY "${git}" GIT_TAG "${commit}")
  endif()
endfunction()

tolvarin_declare(sdl3 ${SDL3_TARBALL} ${SDL3_SHA256} ${SDL3_GIT} ${SDL3_COMMIT})
tolvarin_declare(imgui ${IMGUI_TARBALL} ${IMGUI_SHA256} ${IMGUI_GIT} ${IMGUI_COMMIT})

# What the launcher needs of SDL: video, 2D renderer, dialogs. The rest stays out.
foreach(opt SDL_SHARED SDL_TESTS SDL_TEST_LIBRARY SDL_EXAMPLES SDL_AUDIO SDL_GPU SDL_CAMERA
            SDL_JOYSTICK SDL_HAPTIC SDL_HIDAPI SDL_SENSOR SDL_POWER SDL_TRAY SDL_VULKAN
            SDL_OPENGLES SDL_RENDER_D3D12 SDL_INSTALL)
  set(${opt} OFF CACHE BOOL "" FORCE)
endforeach()
set(SDL_STATIC ON CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(sdl3)

FetchContent_MakeAvailable(imgui)  # no CMake project of its own: sources only
add_library(imgui STATIC
  ${imgui_SOURCE_DIR}/imgui.cpp
  ${imgui_SOURCE_DIR}/imgui_draw.cpp
  ${imgui_SOURCE_DIR}/imgui_tables.cpp
  ${imgui_SOURCE_DIR}/imgui_widgets.cpp
  ${imgui_SOURCE_DIR}/backends/imgui_impl_sdl3.cpp
  ${imgui_SOURCE_DIR}/backends/imgui_impl_sdlrenderer3.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${imgui_SOURCE_DIR} ${imgui_SOURCE_DIR}/backends)
target_link_libraries(imgui PUBLIC SDL3::SDL3-static)
