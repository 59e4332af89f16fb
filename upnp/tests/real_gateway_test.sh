#!/usr/bin/env bash
# Natwell against a real gateway: Debian's miniupnpd (nftables build) in a
# router network namespace, and the library in a client namespace routed
# through it. Both namespaces are made here and removed on exit; nothing is
# sent outside them (the router's WAN side is a veth pair whose two ends are
# both in the router namespace).
#   real_gateway_test.sh PATH/TO/gateway_check
# Exit 77 (skipped) without root, without network namespaces or without the
# tools (scripts/setup installs them).
set -uo pipefail
check="$1"
for tool in ip nft miniupnpd upnpc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool missing"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root"; exit 77; }

tag="nw$$"
router="${tag}r"
client="${tag}c"
work="$(mktemp -d)"
lan_router=10.77.0.1
lan_client=10.77.0.2
other_client=10.77.0.3
wan_address=81.2.69.142   # public-looking, on the router namespace's own WAN veth
mupid=""

cleanup() {
  [ -n "$mupid" ] && kill "$mupid" 2>/dev/null && wait "$mupid" 2>/dev/null
  ip netns del "$router" 2>/dev/null
  ip netns del "$client" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP

fail() {
  echo "FAIL: $*"
  echo "--- miniupnpd log"; tail -40 "$work/miniupnpd.log"
  exit 1
}
passed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
R() { ip netns exec "$router" "$@"; }
C() { ip netns exec "$client" "$@"; }

ip netns add "$router" || { echo "skip: no network namespaces"; exit 77; }
ip netns add "$client" || exit 1
ip link add "${tag}l" type veth peer name "${tag}k" || fail "veth"
ip link set "${tag}l" netns "$router"
ip link set "${tag}k" netns "$client"
R ip link set lo up
R ip addr add "$lan_router/24" dev "${tag}l"
R ip link set "${tag}l" up
# The WAN side: a veth pair with both ends inside the router namespace.
R ip link add wan0 type veth peer name wan1 || fail "wan veth"
R ip addr add "$wan_address/24" dev wan0
R ip link set wan0 up
R ip link set wan1 up
R sysctl -qw net.ipv4.ip_forward=1
C ip link set lo up
C ip addr add "$lan_client/24" dev "${tag}k"
C ip link set "${tag}k" up
C ip route add default via "$lan_router"
# The client's only way out is the router namespace.
[ "$(C ip route show default | awk '{print $3}')" = "$lan_router" ] || fail "client default route"

cat > "$work/rules.nft" <<NFT
table inet miniupnpd {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
R nft -f "$work/rules.nft" || { echo "skip: nftables not usable here"; exit 77; }

cat > "$work/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=${tag}l
http_port=5000
enable_natpmp=no
enable_upnp=yes
secure_mode=no
force_igd_desc_v1=yes
system_uptime=yes
notify_interval=600
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
upnp_table_name=miniupnpd
upnp_nat_table_name=miniupnpd
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
deny 80 0.0.0.0/0 0-65535
allow 1024-65535 10.77.0.0/24 1-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
R miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" > "$work/miniupnpd.log" 2>&1 &
mupid=$!
for _ in $(seq 50); do
  R bash -c "exec 3<>/dev/tcp/$lan_router/5000" 2>/dev/null && break
  sleep 0.1
done
kill -0 "$mupid" 2>/dev/null || fail "miniupnpd did not start"

upnp_list() { C upnpc -u "http://$lan_router:5000/rootDesc.xml" -l 2>&1; }

# Discovery through the default route.
out="$(C "$check" router)"
[ "$out" = "router 0x00000000" ] || fail "RouterIsExist: $out"
ok "RouterIsExist finds the gateway at the default route"

# MapPort(..., 8000, 0, 1): result 0, and upnpc -l shows it.
out="$(C "$check" map 8000 0 1)"
[[ "$out" == "result 0 port 8000 "* ]] || fail "map 8000: $out"
upnp_list | grep -Eq "TCP +8000->$lan_client:8000 " || fail "upnpc -l lacks 8000: $(upnp_list)"
upnp_list | grep -q "Client_Upnp \[TCP: 0\]" || fail "description: $(upnp_list)"
ok "MapPort 8000 maps 8000 -> $lan_client:8000"

# A mapping held by another client: retries on random ports.
C upnpc -u "http://$lan_router:5000/rootDesc.xml" -a "$other_client" 8100 8100 TCP > /dev/null 2>&1
upnp_list | grep -Eq "TCP +8100->$other_client:8100 " || fail "upnpc -a: $(upnp_list)"
out="$(C "$check" map 8100 8100 1)"
read -r _ result _ port _ error <<< "$out"
[ "$result" = 0 ] || fail "map 8100: $out"
[ "$port" -ne 8100 ] && [ "$port" -ge 2049 ] && [ "$port" -le 65533 ] || fail "random port: $out"
upnp_list | grep -Eq "TCP +$port->$lan_client:8100 " || fail "upnpc -l lacks $port: $(upnp_list)"
grep -q "718\|ConflictInMappingEntry" "$work/miniupnpd.log" || echo "note: no 718 in the log"
ok "a port held by $other_client: MapPort retried and mapped external $port"

# Port 80, refused by the permission rule.
out="$(C "$check" map 80 80 1)"
read -r _ result _ port _ error <<< "$out"
case "$error" in
  718) [ "$result" = 0 ] || [ "$result" = 6 ] || fail "port 80 with 718: $out"
       ok "port 80: the gateway answered 718, MapPort went on to random ports ($out)" ;;
  *) [ "$result" = 9 ] || fail "port 80: $out"
     ok "port 80: the gateway answered $error, MapPort gives 9" ;;
esac

# The list, from the highest index down.
list="$(C "$check" list)"
echo "$list"
[ "$(head -1 <<< "$list")" = "list 0x80040212" ] || fail "list result: $list"
count="$(upnp_list | grep -cE '^ *[0-9]+ (TCP|UDP) ')"
indexes="$(awk '/^entry/ {print $2}' <<< "$list" | tr '\n' ' ')"
expected="$(seq $((count - 1)) -1 0 | tr '\n' ' ')"
[ "$count" -ge 3 ] && [ "$indexes" = "$expected" ] || fail "list indexes '$indexes', expected '$expected'"
grep -Eq "^entry [0-9]+ 8000 TCP $lan_client$" <<< "$list" || fail "list lacks 8000: $list"
ok "the list holds $count entries, indexes $indexes"

# UnMapPort removes it; a second time the gateway has none (714): still 0.
out="$(C "$check" unmap 8000 1)"
[ "$out" = "result 0" ] || fail "unmap: $out"
upnp_list | grep -Eq "TCP +8000->" && fail "8000 still mapped: $(upnp_list)"
out="$(C "$check" unmap 8000 1)"
[ "$out" = "result 0" ] || fail "unmap again: $out"
ok "UnMapPort removes 8000, and again gives 0"

echo "$passed passed, 0 failed"
