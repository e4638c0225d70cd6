# fish completion for korvanta: the client's options, its local commands, files for --config.
# Any other command is the service's, which the client does not know in advance.

# Prints the command words typed so far, from the command on (options and their values left out).
function __korvanta_command_words
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case -t --token -c --config -e --endpoint
                set -e words[1..2]
            case '-*'
                set -e words[1]
            case '*'
                printf '%s\n' $words
                return
        end
    end
end

function __korvanta_needs_command
    test (count (__korvanta_command_words)) -eq 0
end

function __korvanta_needs_config_form
    set -l words (__korvanta_command_words)
    test (count $words) -eq 1; and test "$words[1]" = config
end

function __korvanta_needs_credential_helper
    set -l words (__korvanta_command_words)
    test (count $words) -eq 2; and test "$words[1]" = config; and test "$words[2]" = credential-helper
end

# The credential helpers on PATH: they are named docker-credential-*.
function __korvanta_credential_helpers
    complete -C docker-credential- | string match -r '^docker-credential-\S+' | sort -u
end

complete -c korvanta -f
complete -c korvanta -n __korvanta_needs_command -s t -l token -x -d 'Token for this run'
complete -c korvanta -n __korvanta_needs_command -s c -l config -r -F -d 'Configuration file instead of ~/.korvantarc'
complete -c korvanta -n __korvanta_needs_command -s e -l endpoint -x -d 'Endpoint URL for this run'
complete -c korvanta -n __korvanta_needs_command -s V -l version -d 'Print the version lines'
complete -c korvanta -n __korvanta_needs_command -s h -l help -d "Show the service's help"
complete -c korvanta -n __korvanta_needs_command -a configure -d 'Ask for an endpoint URL and register it'
complete -c korvanta -n __korvanta_needs_command -a login -d "Trade a token from the service's web pages"
complete -c korvanta -n __korvanta_needs_command -a config -d 'List, switch or remove the stored endpoints; choose where tokens are kept'
complete -c korvanta -n __korvanta_needs_command -a curl -d 'Print a ready-made request line'
complete -c korvanta -n __korvanta_needs_command -a help -d "Show the service's help"
complete -c korvanta -n __korvanta_needs_config_form -a use -d 'Make a stored endpoint the default'
complete -c korvanta -n __korvanta_needs_config_form -a remove -d 'Forget an endpoint and its token'
complete -c korvanta -n __korvanta_needs_config_form -a credential-helper -d "Keep the tokens in the system's keychain, or show where"
complete -c korvanta -n __korvanta_needs_credential_helper -a none -d 'Keep the tokens in the config file'
complete -c korvanta -n __korvanta_needs_credential_helper -a '(__korvanta_credential_helpers)' -d 'Credential helper'
complete -c korvanta -n __korvanta_needs_credential_helper -F
