# bash completion of zads: source it, or install it as
# /usr/share/bash-completion/completions/zads
#
# Works for any path to the program (build/zads, ./zads, /opt/zads/zads):
# bash looks a command with a slash up by its last part when its whole path
# has no completion. Global options are offered before and after the
# command; where an option takes a value (a port, an address, a version)
# nothing is offered.
_zads() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" option
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --port=N: bash splits at '=' (COMP_WORDBREAKS), so the option is the word
  # before the '='.
  if [[ $cur == "=" ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local commands="versions ls stat status get get-pack put put-pack rm clear elect finish-upload
    may-send-clicks clicks report keepalive reboot log help batch"
  local globals="--server --port --source --from --timeout --json --help"
  # The command, and how many arguments it has before the word completed.
  local command="" args=0 i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ ${COMP_WORDS[i + 1]} == "=" ]] && { ((i += 2)); continue; }
    case "$word" in
      --server | --port | --source | --from | --timeout | --seed | -n | --lines | -o | --output) ((i++)) ;;
      --version) [[ -n $command ]] && ((i++)) ;;  # put's takes H-L; before a command it asks the version
      -*) ;;
      *) if [[ -z $command ]]; then command=$word; else ((args++)); fi ;;
    esac
  done
  COMPREPLY=()
  case "$prev" in
    --server | --source | --from | --port | --timeout | --seed | -n | --lines) return 0 ;;
    --version) [[ -n $command ]] && return 0 ;;
    -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
  esac
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands $globals --version" -- "$cur")
    return 0
  fi
  local options="$globals" values="" files=0 named=0
  case "$command" in
    stat | rm) ((args == 0)) && named=1 ;;
    get) options+=" -o --output"; ((args == 0)) && named=1 ;;
    get-pack) options+=" -o --output"; ((args == 0)) && values="client" ;;
    put)
      options+=" --version --add-header --with-header --raw --force"
      ((args == 0)) && named=1
      ((args == 1)) && files=1
      ;;
    put-pack)
      options+=" --version --add-header --with-header --raw"
      ((args == 0)) && values="client server"
      ((args == 1)) && files=1
      ;;
    clear) options+=" -y --yes" ;;
    report) options+=" --3des --seed"; named=1 ;;  # AD:CLICKS:SHOWS records
    log) options+=" -f --follow -n --lines"; ((args == 0)) && files=1 ;;
    help) ((args == 0)) && values=$commands; options="" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif ((files)); then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  elif [[ -n $values ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
  elif ((!named)); then  # an ad name or a record is the user's to type
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
  return 0
}
# The explicit paths for shells that do not look a path up by its last part.
complete -F _zads zads ./zads build/zads
