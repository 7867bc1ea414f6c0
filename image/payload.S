// The compressed kernel and, directly behind it, its unpacked size. Both
// files are made by pack_payload.py before the link.

	.section .payload, "a"
	.global kernel_payload, decompressed_size_word, kernel_payload_end
kernel_payload:
	.incbin	"kernel_payload.xz"
decompressed_size_word:
	.incbin	"decompressed_size.bin"
kernel_payload_end:
