#!/bin/sh
# The built LV2 bundle as lilv and serd read it, the libraries that most LV2
# hosts on Linux use, independent of JUCE's own LV2 hosting.
#
#   check_lv2_bundle.sh lv2info|turtle-syntax|parameters BUNDLE URI
#
# JUCE's LV2 plug-ins take their parameters as patch messages on an atom port:
# each is an lv2:Parameter listed under patch:writable, not a control port, so
# lv2info does not list them. The "parameters" check reads them from the
# Turtle instead.
set -eu

check=$1
bundle=${2%/}
uri=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$bundle/manifest.ttl" ] || fail "$bundle has no manifest.ttl"

# label|minimum|maximum|default, in the plug-in's parameter order
expected_parameters='Drive|0|24|6
Ceiling|-12|0|-1
Mix|0|1|1
Output|-18|6|0
Mode|0|3|0'

# label|value of each choice of Mode: a host that offers the choices sets the
# value, which must select that curve.
expected_mode_choices='Soft|0
Hard|1
Tube|2
Asym|3'

# Every triple of one Turtle file as N-Triples, one a line.
triples_of() {
    serdi -i turtle -o ntriples "$1"
}

case $check in
lv2info)
    # With LV2_PATH set, lilv looks nowhere else: an installed copy cannot stand in.
    info=$(LV2_PATH=$(dirname "$bundle") lv2info "$uri" 2>&1) || { echo "$info"; fail "lv2info does not load $uri"; }
    echo "$info"
    echo "$info" | grep -Eq '^[[:space:]]*Name:[[:space:]]+Velmora$' || fail "lv2info shows no name \"Velmora\""
    echo "$info" | grep -Eiq 'error|warning' && fail "lilv complains about the bundle"
    echo "$info" | grep -Fq "Binary:            file://$bundle/" || fail "lv2info did not use $bundle"
    ;;

turtle-syntax)
    found=0
    for ttl in "$bundle"/*.ttl; do
        found=$((found + 1))
        errors=$(triples_of "$ttl" 2>&1 >/dev/null) || fail "$ttl does not parse: $errors"
        [ -z "$errors" ] || fail "$ttl: $errors"
        echo "ok: $ttl"
    done
    [ "$found" -ge 2 ] || fail "expected manifest.ttl and the plug-in's data, found $found Turtle files"
    ;;

parameters)
    # Turns N-Triples into one line per writable parameter of the plug-in
    # ("P|label|minimum|maximum|default") and one per choice of a parameter
    # with scale points ("C|label|value"), found through the graph, whatever
    # IRIs the parameters have.
    declared=$(for ttl in "$bundle"/*.ttl; do triples_of "$ttl"; done | awk -v plugin="<$uri>" '
        function literal(object) {
            if (match(object, /^"([^"\\]|\\.)*"/))
                return substr(object, 2, RLENGTH - 2)
            return object
        }
        {
            subject = $1; predicate = $2
            object = $0
            sub(/^[^ ]+ [^ ]+ /, "", object)
            sub(/ \.$/, "", object)

            if (subject == plugin && predicate == "<http://lv2plug.in/ns/ext/patch#writable>") writable[object] = 1
            else if (predicate == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && object == "<http://lv2plug.in/ns/lv2core#Parameter>") isParameter[subject] = 1
            else if (predicate == "<http://www.w3.org/2000/01/rdf-schema#label>") label[subject] = literal(object)
            else if (predicate == "<http://lv2plug.in/ns/lv2core#minimum>") minimum[subject] = literal(object)
            else if (predicate == "<http://lv2plug.in/ns/lv2core#maximum>") maximum[subject] = literal(object)
            else if (predicate == "<http://lv2plug.in/ns/lv2core#default>") defaultValue[subject] = literal(object)
            else if (predicate == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>") value[subject] = literal(object)
            else if (predicate == "<http://lv2plug.in/ns/lv2core#scalePoint>") scalePoints[subject] = scalePoints[subject] " " object
        }
        END {
            for (p in writable) {
                if (! (p in isParameter)) { print "X|" p " is writable but no lv2:Parameter"; continue }
                print "P|" label[p] "|" minimum[p] + 0 "|" maximum[p] + 0 "|" defaultValue[p] + 0
                n = split(scalePoints[p], points, " ")
                for (i = 1; i <= n; ++i)
                    print "C|" label[points[i]] "|" value[points[i]] + 0
            }
        }')

    echo "$declared"
    echo "$declared" | grep -q '^X|' && fail "$(echo "$declared" | grep '^X|')"

    count=$(echo "$declared" | grep -c '^P|')
    [ "$count" -eq 5 ] || fail "expected 5 writable parameters, found $count"

    status=0
    for line in $expected_parameters; do
        echo "$declared" | grep -Fqx "P|$line" || { echo "FAIL: no parameter \"$line\" (label|min|max|default)" >&2; status=1; }
    done
    for line in $expected_mode_choices; do
        echo "$declared" | grep -Fqx "C|$line" || { echo "FAIL: Mode has no choice \"$line\" (label|value)" >&2; status=1; }
    done
    exit $status
    ;;

*)
    fail "unknown check \"$check\""
    ;;
esac
