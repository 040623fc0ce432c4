# bash completion of zads: source it, or install it as
# /usr/share/bash-completion/completions/zads
_zads() {
  local cur prev words cword
  _init_completion 2>/dev/null || { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; }
  local commands="versions ls stat status get get-pack put put-pack rm clear elect finish-upload
    may-send-clicks clicks report keepalive reboot log batch"
  local globals="--server --port --source --from --timeout --json --help --version"
  case "$prev" in
    --server|--source|--from|--port|--timeout|--seed|-n|--lines) return ;;
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      --server|--source|--from|--port|--timeout) ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$commands $globals" -- "$cur"))
    return
  fi
  local options="--json --help"
  case "$command" in
    get) options+=" -o --output" ;;
    get-pack) options+=" -o --output client" ;;
    put) options+=" --version --add-header --with-header --raw" ;;
    put-pack) options+=" --version --add-header --with-header --raw client server" ;;
    clear) options+=" --yes" ;;
    report) options+=" --3des --seed" ;;
    log) options+=" --follow -n --lines" ;;
  esac
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
  case "$command" in put|put-pack|log) COMPREPLY+=($(compgen -f -- "$cur")) ;; esac
}
complete -F _zads zads
