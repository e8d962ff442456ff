register
run -
run @WORK@/nonexistent.kiv
run a.kiv b.kiv
KIV_UNUSED=1
--frob run -
--registry
--module= register
frob
# a damaged registry
--registry cli_damaged.registry run -
