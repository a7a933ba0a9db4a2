# Makes the Debian package's changelog from CHANGELOG.md and compresses it:
#   cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog.gz -DPACKAGE=pixconv
#         -DMAINTAINER="Name <address>" -P debian_changelog.cmake
# Each "## VERSION - YYYY-MM-DD" heading becomes an entry, each "- " item a
# "  * " line and its continuation lines follow it, indented.  gzip -9n
# leaves out the name and time, so the same input makes the same bytes.
# CHANGELOG.md gives days only, and Debian wants each entry later than the
# one before: versions released on one day are put an hour apart, the
# first of them at midnight UTC.

# The RFC 5322 date of a YYYY-MM-DD day at `hour` UTC (Zeller's rule).
function(rfc_date iso hour out)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${iso}")
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "${CMAKE_MATCH_2} + 0")
  math(EXPR day "${CMAKE_MATCH_3} + 0")
  set(y ${year})
  set(m ${month})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
  set(days Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} dayName)
  math(EXPR monthIndex "${month} - 1")
  list(GET months ${monthIndex} monthName)
  if(hour LESS 10)
    set(hour "0${hour}")
  endif()
  set(${out} "${dayName}, ${CMAKE_MATCH_3} ${monthName} ${year} ${hour}:00:00 +0000" PARENT_SCOPE)
endfunction()

file(STRINGS "${INPUT}" lines ENCODING UTF-8)
# How many versions each day has, so that the newest of a day gets the
# latest hour.
foreach(line IN LISTS lines)
  if(line MATCHES "^## [^ ]+ - ([0-9-]+)$")
    string(REPLACE "-" "_" day ${CMAKE_MATCH_1})
    if(NOT DEFINED released_${day})
      set(released_${day} 0)
    endif()
    math(EXPR released_${day} "${released_${day}} + 1")
  endif()
endforeach()
set(text "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) - ([0-9-]+)$")
    set(version ${CMAKE_MATCH_1})
    string(REPLACE "-" "_" day ${CMAKE_MATCH_2})
    math(EXPR released_${day} "${released_${day}} - 1")
    rfc_date(${CMAKE_MATCH_2} ${released_${day}} date)
    string(APPEND text "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
  elseif(trailer STREQUAL "")
    # The introduction before the first version.
  elseif(line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
string(APPEND text "${trailer}")
# Markdown code marks mean nothing in a Debian changelog.
string(REPLACE "`" "" text "${text}")

get_filename_component(plain "${OUTPUT}" NAME_WLE)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(WRITE "${folder}/${plain}" "${text}")
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9n INPUT_FILE "${folder}/${plain}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${folder}/${plain}")
endif()
