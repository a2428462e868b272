// The bytecode: 32-bit instructions, an 8-bit operation and A, B, C operands of 8 bits each, or
// A and a 16-bit Bx (signed sBx for jumps and small integers).
#pragma once

#include <cstdint>

namespace Squirrel {

enum SqOp : uint8_t
{
	OP_LOADNULL,  // R[A..A+B-1] = null
	OP_LOADK,     // R[A] = K[Bx]
	OP_LOADINT,   // R[A] = sBx
	OP_LOADBOOL,  // R[A] = B != 0
	OP_MOVE,      // R[A] = R[B]
	OP_LOADROOT,  // R[A] = the closure's root table
	OP_GETOUTER,  // R[A] = Outer[B]
	OP_SETOUTER,  // Outer[A] = R[B]
	OP_GETVAR,    // R[A] = this or root slot named K[Bx]
	OP_SETVAR,    // this or root slot named K[Bx] = R[A]
	OP_GET,       // R[A] = R[B][R[C]]
	OP_GETK,      // R[A] = R[B][K[C]]
	OP_SET,       // R[A][R[B]] = R[C]
	OP_NEWSLOT,   // R[A][R[B]] <- R[C]
	OP_DELETE,    // R[A] = delete R[B][R[C]]
	OP_ADD,       // R[A] = R[B] op R[C]
	OP_SUB,
	OP_MUL,
	OP_DIV,
	OP_MOD,
	OP_BAND,
	OP_BOR,
	OP_BXOR,
	OP_SHL,
	OP_SHR,
	OP_USHR,
	OP_EQ,
	OP_NE,
	OP_LT,
	OP_LE,
	OP_GT,
	OP_GE,
	OP_CMP3,
	OP_NEG,       // R[A] = -R[B]
	OP_NOT,       // R[A] = !R[B]
	OP_BNOT,      // R[A] = ~R[B]
	OP_TYPEOF,    // R[A] = typeof R[B]
	OP_IN,        // R[A] = R[B] in R[C]
	OP_JMP,       // pc += sBx
	OP_JZ,        // if R[A] is false: pc += sBx
	OP_JNZ,       // if R[A] is true: pc += sBx
	OP_CALL,      // R[A] = R[B](this = R[B+1], arguments R[B+2] ...), C values from R[B+1] on
	OP_RETURN,    // return R[A], or null when B is 0
	OP_CLOSURE,   // R[A] = a closure of the function Bx
	OP_CLOSE,     // close the outers of registers A and up
	OP_NEWTABLE,  // R[A] = {}
	OP_NEWARRAY,  // R[A] = [] with room for B
	OP_APPEND,    // R[A].append(R[B])
	OP_THROW,     // throw R[A]
	OP_TAILCALL,  // as CALL, then return its result: the caller's frame is reused
	OP_FOREACH,   // next of R[A] from position R[A+1]: key R[A+2], value R[A+3]; at the end pc += sBx
	OP_PUSHTRAP,  // errors until POPTRAP go to pc + sBx with the error in R[A]
	OP_POPTRAP,   // drop B traps
	OP_CLONE,     // R[A] = clone R[B]
	OP_NEWCLASS,  // R[A] = a class extending R[B] (none when B is 255), attributes R[C] (none when 255)
	OP_NEWMEMBER, // R[A][R[B]] <- R[C] in a class body; the next word: A static, B attributes register or 255
	OP_DATA,      // operands of the instruction before
	OP_INSTANCEOF,// R[A] = R[B] instanceof R[C]
	OP_GETBASE,   // R[A] = the running method's base class
	OP_ADDK,      // R[A] = R[B] + K[C], and so on: a constant right operand
	OP_SUBK,
	OP_MULK,
	OP_EQK,
	OP_NEK,
	OP_LTK,
	OP_LEK,
	OP_GTK,
	OP_GEK,
	OP_YIELD,     // suspend the generator, giving R[A] (null when B is 0)
	OP_RESUME,    // R[A] = resume R[B]
	OP_BINDENV,   // R[A] = R[A] bound to the environment R[B]
	OP_TEST,      // compare R[B] with R[C] (K[C] when A has 8): A & 7 is ==, !=, <, <=, >, >=; skip the next
	              // instruction (a jump) when the result equals A's bit 4
	OP_COUNT,
};

inline uint32_t Encode(SqOp op, int a, int b, int c)
{
	return static_cast<uint32_t>(op) | (static_cast<uint32_t>(a & 0xFF) << 8) | (static_cast<uint32_t>(b & 0xFF) << 16) | (static_cast<uint32_t>(c & 0xFF) << 24);
}
inline uint32_t EncodeBx(SqOp op, int a, int bx)
{
	return static_cast<uint32_t>(op) | (static_cast<uint32_t>(a & 0xFF) << 8) | (static_cast<uint32_t>(bx & 0xFFFF) << 16);
}
constexpr int SBX_BIAS = 32767;
inline SqOp OpOf(uint32_t i) { return static_cast<SqOp>(i & 0xFF); }
inline int ArgA(uint32_t i) { return static_cast<int>((i >> 8) & 0xFF); }
inline int ArgB(uint32_t i) { return static_cast<int>((i >> 16) & 0xFF); }
inline int ArgC(uint32_t i) { return static_cast<int>(i >> 24); }
inline int ArgBx(uint32_t i) { return static_cast<int>(i >> 16); }
inline int ArgSBx(uint32_t i) { return static_cast<int>(i >> 16) - SBX_BIAS; }

}
