--module @MODULE@ classobject {E52BADF3-E382-4B4F-A793-938FD1814013}
--module @MODULE@ classobject {222955FF-BA51-4472-8F67-08DC0521BBD5}
classobject {B2B186FA-A44A-49CF-A0FC-F7E615A2168B}
classobject {00000000-0000-0000-0000-000000000000}
classobject Zevro.Readout.1
classobject
classobject {E52BADF3-E382-4B4F-A793-938FD1814013} {E52BADF3-E382-4B4F-A793-938FD1814013}
--module /nonexistent/KivControl.so classobject {E52BADF3-E382-4B4F-A793-938FD1814013}
classobject {E52BADF3-E382-4B4F-A793-938FD1814013} --module @MODULE@
# classobject does not read the registry, not even a damaged one
--registry cli_damaged.registry --module @MODULE@ classobject {E52BADF3-E382-4B4F-A793-938FD1814013}
--registry cli_damaged.registry --module @MODULE@ register
