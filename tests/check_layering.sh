#!/usr/bin/env bash
# Fails when a core unit includes Qt or an OS header directly.
src=${1:?source dir}
bad=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Za-z]+|qt[a-z]*/|sys/|unistd\.h|fcntl\.h|linux/|netinet/|arpa/|net/if|windows\.h|iconv\.h|dlfcn\.h|poll\.h|signal\.h|spawn\.h|libmnl)' \
  "$src"/ui "$src"/app "$src"/common "$src"/net "$src"/ras "$src"/openvpn 2>/dev/null)
if [ -n "$bad" ]; then
  echo "layering: core units include toolkit or OS headers:"; echo "$bad"; exit 1
fi
echo "layering: ok"
