# JUCE 7's LV2 client writes the scale points of a choice parameter as
# normalised values (0, 0.333333, ...) although it declares the parameter's
# real range (lv2:minimum 0, lv2:maximum 3): a host that offers the choices
# then names and sets the wrong ones. JUCE 8 writes real values. This rewrites
# each scale point k of n to minimum + k * (maximum - minimum) / (n - 1).
#
#   cmake -DTTL=<bundle>/dsp.ttl -P FixLv2ScalePoints.cmake

cmake_minimum_required(VERSION 3.22)

file(READ "${TTL}" ttl)
set(fixed "")

while(TRUE)
    string(FIND "${ttl}" "lv2:scalePoint " listStart)
    if(listStart EQUAL -1)
        break()
    endif()

    # The range of the parameter that the list belongs to comes just before it.
    string(SUBSTRING "${ttl}" 0 ${listStart} head)
    string(FIND "${head}" "lv2:minimum " rangeStart REVERSE)
    string(SUBSTRING "${head}" ${rangeStart} -1 range)
    string(REGEX MATCH "lv2:minimum ([-0-9]+) ;[ \t\n]*lv2:maximum ([-0-9]+)[ \t\n]*;" match "${range}")
    if(NOT match)
        message(FATAL_ERROR "${TTL}: no whole-number range before a scale point list")
    endif()
    set(minimum ${CMAKE_MATCH_1})
    set(maximum ${CMAKE_MATCH_2})

    string(SUBSTRING "${ttl}" ${listStart} -1 tail)
    string(FIND "${tail}" " .\n" listLength)
    string(SUBSTRING "${tail}" 0 ${listLength} points)
    string(SUBSTRING "${tail}" ${listLength} -1 ttl)

    string(REGEX MATCHALL "rdf:value " values "${points}")
    list(LENGTH values count)
    math(EXPR span "${maximum} - ${minimum}")
    math(EXPR steps "${count} - 1")
    math(EXPR remainder "${span} % ${steps}")
    if(NOT remainder EQUAL 0)
        message(FATAL_ERROR "${TTL}: ${count} scale points do not divide ${minimum} ... ${maximum} evenly")
    endif()

    # Rebuild the list point by point, so that a new value is never rewritten again.
    set(rebuilt "")
    set(index 0)
    while(TRUE)
        string(FIND "${points}" "rdf:value " valueStart)
        if(valueStart EQUAL -1)
            break()
        endif()
        string(SUBSTRING "${points}" 0 ${valueStart} before)
        string(SUBSTRING "${points}" ${valueStart} -1 points)
        string(FIND "${points}" " ;" valueEnd)
        string(SUBSTRING "${points}" ${valueEnd} -1 points)
        math(EXPR value "${minimum} + ${index} * ${span} / ${steps}")
        string(APPEND rebuilt "${before}rdf:value ${value}")
        math(EXPR index "${index} + 1")
    endwhile()

    string(APPEND fixed "${head}${rebuilt}${points}")
endwhile()

file(WRITE "${TTL}" "${fixed}${ttl}")
