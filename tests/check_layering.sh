#!/usr/bin/env bash
# Holds the includes of src/ to the layers of the build (docs/ARCHITECTURE.md):
#   1. A folder includes only from itself and from folders of a lower layer:
#        0 platform   1 ui   2 common   3 net ras   4 openvpn   5 app   6 os   7 cli qt
#      (platform/ is the interfaces with their plain helpers; os/ holds the backends).
#   2. The interfaces and the core (every folder below os/) include no toolkit or OS header.
#   3. An outside library's header appears only in the one unit that links it.
src=${1:?source dir}
cd "$src" || exit 2
fail=0

declare -A layer=([platform]=0 [ui]=1 [common]=2 [net]=3 [ras]=3 [openvpn]=4 [app]=5 [os]=6 [cli]=7 [qt]=7)

for dir in "${!layer[@]}"; do
  [ -d "$dir" ] || continue
  while IFS=: read -r file line target; do
    to=${target%%/*}
    [ "$to" = "$dir" ] && continue
    if [ -z "${layer[$to]+set}" ]; then
      echo "layering: $file:$line includes $target from an unknown folder"; fail=1
    elif [ "${layer[$to]}" -ge "${layer[$dir]}" ]; then
      echo "layering: $file:$line includes $target (layer ${layer[$to]}) from layer ${layer[$dir]}"; fail=1
    fi
  done < <(grep -rnoE '^\s*#\s*include\s*"[A-Za-z_]+/[^"]+"' "$dir" | sed -E 's/:\s*#\s*include\s*"/:/; s/"$//')
done

core="platform ui common net ras openvpn app"
bad=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Za-z]+|qt[a-z]*/|sys/|unistd\.h|fcntl\.h|linux/|netinet/|arpa/|net/if|windows\.h|iconv\.h|dlfcn\.h|poll\.h|signal\.h|spawn\.h|libmnl|pthread\.h|dirent\.h)' \
  $core 2>/dev/null)
if [ -n "$bad" ]; then
  echo "layering: the interfaces or the core include toolkit or OS headers:"; echo "$bad"; fail=1
fi

# library header prefix -> the only file that may include it
declare -A owner=([curl/]=net/Http.cpp [openssl/]=common/Sha256.cpp)
for prefix in "${!owner[@]}"; do
  bad=$(grep -rlE "^\s*#\s*include\s*<${prefix}" . | sed 's|^\./||' | grep -vxF "${owner[$prefix]}")
  if [ -n "$bad" ]; then
    echo "layering: <${prefix}…> belongs to ${owner[$prefix]} alone, but is included by:"; echo "$bad"; fail=1
  fi
done

[ $fail -eq 0 ] && echo "layering: ok"
exit $fail
