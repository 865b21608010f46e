# bash completion for zorvane-pst                                    -*- shell-script -*-

_zorvane_pst()
{
    local cur prev words cword split
    _init_completion -s || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            tree | ls | dump | info | check | copy | generate)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        -h | --help | -V | --version)
            return
            ;;
        --folder | --messages | --folders | --attachments-mb | --contacts | --appointments | \
            --seed | --store-name)
            return
            ;;
    esac

    $split && return

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version -h -V' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'tree ls dump info check copy generate' -- "$cur"))
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        local options='--help -h'
        case $command in
            tree | ls | info) options+=' --json' ;;
            dump) options+=' --folder --json' ;;
            check) options+=' --strict --json' ;;
            copy) options+=' --quiet' ;;
            generate)
                options+=' --messages --folders --attachments-mb --contacts --appointments
                    --seed --store-name --quiet'
                ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    _filedir '@(pst|PST)'
} &&
    complete -F _zorvane_pst zorvane-pst

# ex: filetype=sh
