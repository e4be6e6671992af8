#!/bin/bash
# The administration server links none of the cache store: no function or
# data that the store's library defines stands in the program.  Its chains
# into the store (the statistics catalogue's cache groups, the body buffer
# sizes) go through a hook and a lower module; a new reference by name
# would bring the store's objects back with everything they call.
#
#   admin_links_no_store_test.sh NM STORE-LIBRARY PROGRAM
nm=$1 lib=$2 prog=$3
strong() { "$nm" --defined-only "$1" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u; }
both=$(comm -12 <(strong "$lib") <(strong "$prog"))
if [ -n "$both" ]; then
    echo "the program links these of the cache store:"
    echo "$both" | c++filt | head -40
    exit 1
fi
echo "no symbol of the cache store in $prog"
