# Third-party dependencies as imported targets: vantiro::headers (Boost,
# nlohmann/json, tl::expected), vantiro::openssl, vantiro::system, vantiro::gtest.

find_package(Threads REQUIRED)

add_library(vantiro::headers INTERFACE IMPORTED)
add_library(vantiro::system INTERFACE IMPORTED)
add_library(vantiro::openssl INTERFACE IMPORTED)

if(WIN32)
  # mingw must not search /usr/include (glibc headers would shadow its own), so
  # only the header-only libraries are exposed, through a folder of links.
  set(hdr "${CMAKE_BINARY_DIR}/header-only")
  file(MAKE_DIRECTORY "${hdr}")
  foreach(lib boost nlohmann tl)
    if(NOT EXISTS "${hdr}/${lib}")
      file(CREATE_LINK "/usr/include/${lib}" "${hdr}/${lib}" SYMBOLIC)
    endif()
  endforeach()
  set_target_properties(vantiro::headers PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${hdr}"
                                                    INTERFACE_INCLUDE_DIRECTORIES "${hdr}")

  # OpenSSL cross-built by scripts/openssl-mingw.sh; the same default folder.
  if(NOT VANTIRO_OPENSSL_MINGW)
    if(DEFINED ENV{VANTIRO_CACHE} AND NOT "$ENV{VANTIRO_CACHE}" STREQUAL "")
      set(VANTIRO_OPENSSL_MINGW "$ENV{VANTIRO_CACHE}/openssl-mingw64")
    else()
      set(VANTIRO_OPENSSL_MINGW "$ENV{HOME}/.cache/vantiro/openssl-mingw64")
    endif()
  endif()
  if(NOT EXISTS "${VANTIRO_OPENSSL_MINGW}/lib64/libssl.a" OR NOT EXISTS "${VANTIRO_OPENSSL_MINGW}/include/openssl/ssl.h")
    message(FATAL_ERROR "no cross-built OpenSSL in ${VANTIRO_OPENSSL_MINGW}: run scripts/openssl-mingw.sh "
                        "or set VANTIRO_OPENSSL_MINGW")
  endif()
  set(VANTIRO_OPENSSL_MINGW "${VANTIRO_OPENSSL_MINGW}" CACHE PATH "Cross-built OpenSSL for mingw-w64" FORCE)
  set_target_properties(vantiro::openssl PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VANTIRO_OPENSSL_MINGW}/include"
    INTERFACE_INCLUDE_DIRECTORIES "${VANTIRO_OPENSSL_MINGW}/include"
    INTERFACE_LINK_LIBRARIES "${VANTIRO_OPENSSL_MINGW}/lib64/libssl.a;${VANTIRO_OPENSSL_MINGW}/lib64/libcrypto.a;ws2_32;crypt32;bcrypt")
  set_target_properties(vantiro::system PROPERTIES
    INTERFACE_LINK_LIBRARIES "Threads::Threads;ws2_32;mswsock;bcrypt;crypt32;iphlpapi;psapi;ole32;oleaut32;uuid;shell32;advapi32;user32")
else()
  find_package(Boost 1.81 REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(nlohmann_json REQUIRED)
  set_target_properties(vantiro::headers PROPERTIES INTERFACE_LINK_LIBRARIES "Boost::headers;nlohmann_json::nlohmann_json")
  set_target_properties(vantiro::openssl PROPERTIES INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto")
  set_target_properties(vantiro::system PROPERTIES INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
endif()

if(VANTIRO_TESTS)
  include(GoogleTest)
  add_library(vantiro::gtest INTERFACE IMPORTED)
  if(WIN32)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    # Test support, like the tests themselves: -O1 builds in half the time.
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE -O1)
    endforeach()
    set_target_properties(vantiro::gtest PROPERTIES INTERFACE_LINK_LIBRARIES "GTest::gmock_main;GTest::gtest")
  else()
    find_package(GTest REQUIRED)
    set_target_properties(vantiro::gtest PROPERTIES INTERFACE_LINK_LIBRARIES "GTest::gmock_main;GTest::gmock;GTest::gtest")
  endif()
endif()
