# Build settings come from a profile file, settings/<profile>.conf, chosen at
# configure time with -DKORVEL_PROFILE=<profile> (default: local).
#
# Each line "NAME=value" becomes a scrambled constant korvel::profile::kName
# in the generated header "profile/profile_settings.h" (NAME in upper case with
# underscores; kName in camel case). Two names are special and stay plain:
#   PROFILE_NAME           the profile's name, shown in diagnostics
#   ALLOW_SERVER_OVERRIDE  1 lets the server base be given at run time
#                          (local profile only; production must say 0)
#   SIGNING_PUBLIC_KEYS    the public keys whose signatures of the manifest
#                          and the settings the installer accepts: one
#                          minisign public key (the base64 line of its .pub
#                          file), or two separated by a space while keys
#                          rotate. Required in every profile.
# Lines starting with '#' and blank lines are ignored. A value containing a
# "<...>" placeholder from the production template is refused.

set(KORVEL_PROFILE "" CACHE STRING "Build settings profile (settings/<name>.conf)")
if(KORVEL_PROFILE STREQUAL "")
  message(STATUS "No KORVEL_PROFILE given: using the 'local' settings profile")
  set(korvel_profile local)
else()
  set(korvel_profile ${KORVEL_PROFILE})
endif()

set(KORVEL_PROFILE_FILE ${CMAKE_SOURCE_DIR}/settings/${korvel_profile}.conf)
if(IS_ABSOLUTE "${korvel_profile}" OR korvel_profile MATCHES "\\.conf$")
  set(KORVEL_PROFILE_FILE ${korvel_profile})
endif()
if(NOT EXISTS ${KORVEL_PROFILE_FILE})
  message(FATAL_ERROR "Settings profile not found: ${KORVEL_PROFILE_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVEL_PROFILE_FILE})

# Read as text and split on newlines by hand: file(STRINGS) would split
# values at ';', which User-Agent texts contain.
file(READ ${KORVEL_PROFILE_FILE} korvel_profile_text)
string(REPLACE ";" "__KORVEL_SEMICOLON__" korvel_profile_text "${korvel_profile_text}")
string(REPLACE "\r" "" korvel_profile_text "${korvel_profile_text}")
string(REPLACE "\n" ";" korvel_profile_lines "${korvel_profile_text}")

set(korvel_profile_name "")
set(korvel_allow_override "")
set(korvel_settings_body "")
set(korvel_seen_keys "")
foreach(line IN LISTS korvel_profile_lines)
  if(line MATCHES "^[ \t]*(#|$)" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Z][A-Z0-9_]*)=(.*)$")
    message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: not a NAME=value line: ${line}")
  endif()
  set(key ${CMAKE_MATCH_1})
  string(REPLACE "__KORVEL_SEMICOLON__" ";" value "${CMAKE_MATCH_2}")
  if(key IN_LIST korvel_seen_keys)
    message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: ${key} is given twice")
  endif()
  list(APPEND korvel_seen_keys ${key})
  if(value MATCHES "<[^>]*>")
    message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: ${key} still holds a placeholder")
  endif()

  if(key STREQUAL "PROFILE_NAME")
    set(korvel_profile_name "${value}")
    continue()
  elseif(key STREQUAL "ALLOW_SERVER_OVERRIDE")
    set(korvel_allow_override "${value}")
    continue()
  elseif(key STREQUAL "SIGNING_PUBLIC_KEYS")
    # An Ed25519 key line of minisign is "Ed", the key id and the key in
    # base64: 56 characters starting with "RW".
    string(REGEX MATCHALL "[^ ]+" signing_keys "${value}")
    list(LENGTH signing_keys signing_key_count)
    if(signing_key_count LESS 1 OR signing_key_count GREATER 2)
      message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: SIGNING_PUBLIC_KEYS must "
              "hold one or two minisign public keys separated by a space")
    endif()
    foreach(signing_key IN LISTS signing_keys)
      if(NOT signing_key MATCHES "^RW[A-Za-z0-9+/]+$")
        message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: SIGNING_PUBLIC_KEYS: "
                "'${signing_key}' is not a minisign public key (the second "
                "line of a .pub file made by minisign -G)")
      endif()
      string(LENGTH "${signing_key}" signing_key_length)
      if(NOT signing_key_length EQUAL 56)
        message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: SIGNING_PUBLIC_KEYS: "
                "'${signing_key}' is not a minisign public key (the second "
                "line of a .pub file made by minisign -G)")
      endif()
    endforeach()
  endif()

  # SKIN_URL_TEST -> kSkinUrlTest
  string(TOLOWER ${key} lower)
  string(REPLACE "_" ";" words ${lower})
  set(ident k)
  foreach(word IN LISTS words)
    string(SUBSTRING ${word} 0 1 first)
    string(SUBSTRING ${word} 1 -1 rest)
    string(TOUPPER ${first} first)
    string(APPEND ident ${first}${rest})
  endforeach()

  string(REPLACE "\\" "\\\\" escaped "${value}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  string(APPEND korvel_settings_body
         "inline constexpr auto ${ident} = KORVEL_SCRAMBLE(\"${escaped}\");\n")
endforeach()

if(korvel_profile_name STREQUAL "")
  message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: PROFILE_NAME is missing")
endif()
# The installer refuses every manifest that no trusted key signed, so a
# build without a key could install nothing.
if(NOT "SIGNING_PUBLIC_KEYS" IN_LIST korvel_seen_keys)
  message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: SIGNING_PUBLIC_KEYS is "
          "missing: the installer accepts only a manifest signed by one of "
          "these keys. Make a key pair with `minisign -G -p NAME.pub -s "
          "NAME.key` and give the second line of NAME.pub here.")
endif()
# The test key's secret half is in the repository: a profile that takes no
# server from its environment (a production build) must not trust it.
file(STRINGS ${CMAKE_SOURCE_DIR}/settings/local-signing.pub korvel_test_key
     REGEX "^RW")
if(korvel_allow_override STREQUAL "0" AND korvel_test_key IN_LIST signing_keys)
  message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: SIGNING_PUBLIC_KEYS holds the "
          "test key of settings/local-signing.pub, whose secret key is public")
endif()
if(korvel_allow_override STREQUAL "1")
  set(korvel_allow_override true)
elseif(korvel_allow_override STREQUAL "0")
  set(korvel_allow_override false)
else()
  message(FATAL_ERROR "${KORVEL_PROFILE_FILE}: ALLOW_SERVER_OVERRIDE must be 0 or 1")
endif()
message(STATUS "Settings profile: ${korvel_profile_name} (${KORVEL_PROFILE_FILE})")

set(KORVEL_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
set(korvel_profile_header "// Generated from ${KORVEL_PROFILE_FILE} at configure time; do not edit.
#ifndef PROFILE_PROFILE_SETTINGS_H_
#define PROFILE_PROFILE_SETTINGS_H_

#include \"common/scrambled_text.h\"

namespace korvel {
namespace profile {

inline constexpr char kProfileName[] = \"${korvel_profile_name}\";
inline constexpr bool kAllowServerOverride = ${korvel_allow_override};

${korvel_settings_body}
}  // namespace profile
}  // namespace korvel

#endif  // PROFILE_PROFILE_SETTINGS_H_
")
# Written through a copy so that an unchanged profile rebuilds nothing.
file(WRITE ${CMAKE_BINARY_DIR}/profile_settings.h.new "${korvel_profile_header}")
configure_file(${CMAKE_BINARY_DIR}/profile_settings.h.new
               ${KORVEL_GENERATED_INCLUDE}/profile/profile_settings.h COPYONLY)

# The installer's version is the project's (project() in CMakeLists.txt), in
# the form the installer reports it ("25.09.23.1"). The generated header
# "version/installer_version.h" gives it to the code (kInstallerVersion,
# install/installer_identity.h) and to the executable's version resource
# (resources/korvel.rc), so both always say the same.
set(korvel_version_numbers "")
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    message(FATAL_ERROR "The project version needs four parts: ${PROJECT_VERSION}")
  endif()
  # Numbers without leading zeros: the resource compiler reads 09 as octal.
  math(EXPR number "${PROJECT_VERSION_${part}}")
  list(APPEND korvel_version_numbers ${number})
endforeach()
list(JOIN korvel_version_numbers "," korvel_version_numbers)
set(KORVEL_INSTALLER_VERSION ${PROJECT_VERSION})
set(korvel_version_header "// Generated from the project version (CMakeLists.txt) at configure time; do not edit.
// Read by C++ and by the resource compiler: #define lines only.
#ifndef VERSION_INSTALLER_VERSION_H_
#define VERSION_INSTALLER_VERSION_H_

#define KORVEL_INSTALLER_VERSION \"${KORVEL_INSTALLER_VERSION}\"
#define KORVEL_INSTALLER_VERSION_NUMBERS ${korvel_version_numbers}

#endif  // VERSION_INSTALLER_VERSION_H_
")
file(WRITE ${CMAKE_BINARY_DIR}/installer_version.h.new "${korvel_version_header}")
configure_file(${CMAKE_BINARY_DIR}/installer_version.h.new
               ${KORVEL_GENERATED_INCLUDE}/version/installer_version.h COPYONLY)
