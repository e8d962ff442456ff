# a registry that still names a module file that has gone
--registry cli_stale.registry run -
