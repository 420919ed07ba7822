# Third-party libraries. On Linux they come from Debian's -dev packages; the
# Windows builds find the static builds made by scripts/windows-deps.sh
# through the toolchain file's find root. Nothing is vendored.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

if(WIN32)
  find_package(CURL CONFIG REQUIRED)  # static, Schannel TLS
else()
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)         # libcurl4-openssl-dev
endif()
# libcurl's handles as their own types (CURL is struct Curl_easy, not void),
# in every file that includes its header: platform/transfer_handle.h names
# the handle without that header, and no handle needs a cast.
set_property(TARGET CURL::libcurl APPEND PROPERTY
             INTERFACE_COMPILE_DEFINITIONS CURL_STRICTER)

find_package(LibArchive REQUIRED)
if(WIN32)
  # The static libarchive needs its codecs named on the link line, and the
  # system's bcrypt for its crypto (its pkg-config Libs.private).
  find_library(KORVEL_LZMA_LIB lzma REQUIRED)
  find_library(KORVEL_BZ2_LIB bz2 REQUIRED)
  set_property(TARGET LibArchive::LibArchive APPEND PROPERTY
               INTERFACE_LINK_LIBRARIES ${KORVEL_LZMA_LIB} ${KORVEL_BZ2_LIB} ZLIB::ZLIB
               bcrypt)
  set_property(TARGET LibArchive::LibArchive APPEND PROPERTY
               INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
endif()

pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
add_library(korvel_ext::tinyxml2 ALIAS PkgConfig::TINYXML2)
add_library(korvel_ext::jsoncpp ALIAS PkgConfig::JSONCPP)

# libsodium: the Ed25519 signatures of the manifest and the settings
# (minisign's format) and the SHA-256 of the packages. Static on Windows.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(WIN32)
  set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY
               INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
endif()
add_library(korvel_ext::sodium ALIAS PkgConfig::SODIUM)

if(KORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
