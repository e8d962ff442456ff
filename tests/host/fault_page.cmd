# The page commands' faults: each stops the run (exit 2) with a message
# that says what is wrong, after what ran before it.
register
run fault_page.d/no_page.kiv
run fault_page.d/class.kiv
run fault_page.d/control.kiv
run fault_page.d/no_controls.kiv
run fault_page.d/item.kiv
run fault_page.d/kind.kiv
run fault_page.d/index.kiv
run fault_page.d/click.kiv
run fault_page.d/twice.kiv
run fault_page.d/hidden.kiv
run fault_page.d/not_a_page.kiv
