/* The built-in archive: data/builtin packed as a TAR file, carried in read-only data. */
	.section .rodata
	.global g_BuiltinArchive
	.global g_BuiltinArchiveSize
	.balign 16
g_BuiltinArchive:
	.incbin BUILTIN_TAR_PATH
g_BuiltinArchiveEnd:
	.balign 8
g_BuiltinArchiveSize:
	.quad g_BuiltinArchiveEnd - g_BuiltinArchive
	.section .note.GNU-stack,"",@progbits
