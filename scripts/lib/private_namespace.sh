# Sourced by the scripts: runs a command as root of a new user and mount namespace, where
# it may mount file systems of its own without touching the machine, and later runs the
# tests under the ids they would have outside.
#
#   private_namespace_works              true when such a namespace can be made here
#   in_private_namespace CMD [ARGS...]   runs CMD there, gives its exit status
#   exec_as_outside_user CMD [ARGS...]   (inside) replaces the shell with CMD under the
#                                        user and group ids of whoever started it
#
# Started by root, every id is mapped to itself, so inside is as outside: tests that act
# as other users (chown, setpriv) work. Started by anyone else, only that user's own ids
# can be mapped: CMD runs as root of the namespace, and exec_as_outside_user goes one
# namespace deeper to be that user again.

private_namespace_works() {
  in_private_namespace true 2>/dev/null
}

in_private_namespace() {
  if (($(id -u) != 0)); then
    PELK_OUTSIDE_IDS="$(id -u):$(id -g)" unshare --user --map-root-user --mount -- "$@"
    return
  fi
  # unshare cannot write a map of every id itself: the child says when its namespace
  # exists, waits for the map, then runs CMD, which (as root there) has every capability.
  local ns_out ns_in ns_ready pid status=0
  exec {ns_out}>&1
  coproc PRIVATE_NAMESPACE {
    exec unshare --user --mount -- bash -c 'echo && read -r _ && exec "$@" >&3 3>&-' \
      bash "$@" 3>&"$ns_out"
  }
  pid=$PRIVATE_NAMESPACE_PID
  ns_ready=${PRIVATE_NAMESPACE[0]}
  ns_in=${PRIVATE_NAMESPACE[1]}
  if read -r -u "$ns_ready" &&
     echo '0 0 4294967295' >"/proc/$pid/uid_map" &&
     echo '0 0 4294967295' >"/proc/$pid/gid_map"; then
    echo >&"$ns_in"
  fi
  exec {ns_in}>&- {ns_ready}<&-
  wait "$pid" || status=$?
  exec {ns_out}>&-
  return "$status"
}

exec_as_outside_user() {
  if [[ -z ${PELK_OUTSIDE_IDS:-} ]]; then exec "$@"; fi
  local ids=$PELK_OUTSIDE_IDS
  unset PELK_OUTSIDE_IDS
  exec unshare --user --map-user="${ids%:*}" --map-group="${ids#*:}" -- "$@"
}
