# Debian's hardening flags for the release build: fortified libc calls, the stack
# protector, relocations resolved at start and then read-only, position-independent
# executables. Not for the fuzz build: its sanitizers check on their own terms and do not
# mix with fortified calls.

if(TESSAMO_FUZZ OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux"
   OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

# Code stays -fPIC, as Qt built with reduced relocations demands of its users; the
# programs are linked as position-independent executables.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortified calls need the optimiser; a build without it would only warn.
set(_hardening_optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
add_compile_options("$<${_hardening_optimised}:-U_FORTIFY_SOURCE>"
                    "$<${_hardening_optimised}:-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro,-z,now)
