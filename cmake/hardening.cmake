# Hardening of everything the project compiles and links: stack protector, stack-clash and
# control-flow protection, FORTIFY (where the flags optimise: glibc ignores it otherwise and
# says so), position-independent executables, read-only relocations bound at start, and
# object files that do not record the checkout's path.
#
# A packager's own flags win: each flag is added only when CFLAGS/CXXFLAGS/LDFLAGS (as CMake
# read them into CMAKE_<LANG>_FLAGS and CMAKE_*_LINKER_FLAGS) do not already decide that
# feature, so dpkg-buildflags' choices are neither repeated nor contradicted.
option(CORVALA_HARDENING "Compile and link with the hardening flags" ON)

include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# With CMAKE_POSITION_INDEPENDENT_CODE on, executables link with -pie where supported.
check_pie_supported()

if(NOT CORVALA_HARDENING)
    return()
endif()

set(corvala_given_compile "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
set(corvala_given_link
    "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}")

# Adds FLAG to every C and C++ compilation unless the given flags match DECIDED, and only
# when both compilers accept it (-fcf-protection, for one, exists on x86 only).
function(corvala_harden_compile flag decided)
    if(corvala_given_compile MATCHES "${decided}")
        return()
    endif()
    string(MAKE_C_IDENTIFIER "CORVALA_HAS${flag}" var)
    check_c_compiler_flag("${flag}" ${var}_C)
    check_cxx_compiler_flag("${flag}" ${var}_CXX)
    if(${var}_C AND ${var}_CXX)
        add_compile_options("${flag}")
    endif()
endfunction()

corvala_harden_compile(-fstack-protector-strong "-f(no-)?stack-protector")
corvala_harden_compile(-fstack-clash-protection "-f(no-)?stack-clash-protection")
corvala_harden_compile(-fcf-protection "-f(no-)?cf-protection")
corvala_harden_compile("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-f(file|debug)-prefix-map")

# FORTIFY needs optimisation: the last -O of the flags this build type compiles with decides.
string(TOUPPER "${CMAKE_BUILD_TYPE}" corvala_build_type)
string(REGEX MATCHALL "(^| )-O[^ ]*"
       corvala_optimisations "${corvala_given_compile} ${CMAKE_CXX_FLAGS_${corvala_build_type}}")
list(POP_BACK corvala_optimisations corvala_last_optimisation)
if(NOT corvala_given_compile MATCHES "_FORTIFY_SOURCE" AND corvala_last_optimisation
   AND NOT corvala_last_optimisation MATCHES "-O0$")
    add_compile_definitions(_FORTIFY_SOURCE=2)
endif()

if(NOT corvala_given_link MATCHES "-z[, ]?relro")
    add_link_options(LINKER:-z,relro)
endif()
if(NOT corvala_given_link MATCHES "-z[, ]?now")
    add_link_options(LINKER:-z,now)
endif()
