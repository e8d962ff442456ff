# A configure block is part of the script: a line in it that is no entry,
# an unknown escape, a block without its end line and an unknown control
# are faults of the script.
--module @MODULE@ register >register.out
run configure_entry.screen
run configure_escape.screen
run configure_no_end.screen
run configure_unknown.screen
