--module @MODULE@ register
run -
run - --keep-going
check @WORK@/cli_check.kiv
check
check a.kiv b.kiv
check --keep-going @WORK@/cli_check.kiv
run @WORK@/cli_check.kiv --broker 127.0.0.1:1883
run - --listen=127.0.0.1:0
