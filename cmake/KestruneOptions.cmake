# SPDX-License-Identifier: GPL-3.0-or-later
# Shared compiler settings for every Kestrune target.
add_library(kestrune_options INTERFACE)
target_compile_features(kestrune_options INTERFACE cxx_std_20)
target_compile_options(kestrune_options INTERFACE -Wall -Wextra -Wshadow)
# Warnings in Kestrune's own code fail the build (the CI builds turn this on); headers of
# Qt and the other libraries come in as system headers and do not count.
option(KESTRUNE_WERROR "Treat warnings in Kestrune's own code as errors" OFF)
if(KESTRUNE_WERROR)
  target_compile_options(kestrune_options INTERFACE -Werror)
endif()
target_compile_definitions(kestrune_options INTERFACE
  QT_NO_KEYWORDS
  KESTRUNE_VERSION="${PROJECT_VERSION}")
if(KESTRUNE_SANITIZE)
  target_compile_options(kestrune_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(kestrune_options INTERFACE -fsanitize=address,undefined)
endif()
