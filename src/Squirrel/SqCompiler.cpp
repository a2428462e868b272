/*
 * Compiles Squirrel source text in one pass into a tree of function prototypes. A
 * recursive-descent parser pulls tokens from the lexer and emits register-machine instructions
 * straight into the prototype of the function being compiled, with no syntax tree in between.
 * Expressions travel as tExp descriptors that say where a value lives and become instructions only
 * when a register is needed, which lets assignments, calls and comparisons choose shorter forms.
 * Each function being compiled has a tFunction on the native stack linked to its parent; m_pFunc
 * points to the innermost one, and all emitting and register helpers act on it. Registers are
 * handed out as a stack: locals fill the lowest ones in declaration order and temporaries sit
 * above them, released by lowering the free mark. Errors are thrown as tCompileError and caught
 * only in CompileSource.
 */
#include "Squirrel/SqCompiler.h"

#include <functional>
#include <memory>

#include "Squirrel/SqLexer.h"
#include "Squirrel/SqOpcodes.h"
#include "Squirrel/SqVM.h"

namespace Squirrel {

namespace {

// AllocRegister fails once a register index would reach this cap, so real registers never collide
// with 255, which ClassExpression uses as its "no register" operand.
constexpr int MAX_REGISTERS = 250;
// Nested constructs (blocks, functions, parentheses, operands of prefix operators, the right of
// assignments...) recurse on the native stack: one limit for them all, far beyond real scripts.
constexpr int MAX_NESTING = 500;

// Thrown by Error with the position of the current token; CompileSource catches it and builds the
// message text.
struct tCompileError
{
	std::string m_strMessage;
	int m_iLine;
	int m_iColumn;
};

// Where an expression's value is, before it is put into a register.
struct tExp
{
	// Discharge turns each kind into the instructions that load it; only LOCAL, OUTER, GLOBAL,
	// INDEXED and FIELD can be assigned to.
	enum eKind
	{
		VOID,
		TEMP,     // in register r, a temporary
		LOCAL,    // in register r, a local variable
		CONST,    // constant k
		INT,      // small integer
		NUL,
		TRUE_,
		FALSE_,
		OUTER,    // outer k
		GLOBAL,   // this or root slot named by constant k
		INDEXED,  // register r indexed by register k
		FIELD,    // register r indexed by constant k
	};
	// VOID is loaded as null by Discharge.
	eKind kind = VOID;
	// Register of a TEMP or LOCAL, or the object register of INDEXED and FIELD.
	int r = 0;
	// Constant index for CONST, GLOBAL and FIELD, outer index for OUTER, key register for INDEXED.
	int k = 0;
	// Value of an INT, kept within plus or minus SBX_BIAS by ConstantExp so LOADINT can encode it.
	int64_t i = 0;
	// Temporaries this expression holds, lowest first (for INDEXED and FIELD).
	int lowestTemp = -1;
	// Indexes "base": a call through it keeps the caller's this.
	bool bBase = false;
};

// A named register of the current function; m_iDepth is the scope depth at declaration.
struct tLocal
{
	std::string m_strName;
	int m_iRegister;
	int m_iDepth;
	// Set by FindOuter when an inner function refers to the local; leaving its scope then emits
	// OP_CLOSE.
	bool m_bCaptured = false;
	// First instruction index at which the name is in the debug information.
	uint32_t m_uiStartPc = 0;
};

// One open loop or switch: pending jumps, patched by EndLoop or SwitchStatement once their targets
// are known.
struct tLoop
{
	std::vector<size_t> m_Breaks;
	std::vector<size_t> m_Continues;
	// Locals in scope when the construct began; break and continue close captured locals from
	// here.
	int m_iLocals;
	// A switch accepts break, but LoopForContinue skips it so continue reaches the enclosing loop.
	bool m_bSwitch = false;
	// Open try count at the start, so a break inside nested try blocks pops the difference.
	int m_iTraps = 0;
};

// Compile state of one function, living on the native stack while its body is parsed.
struct tFunction
{
	tFunction* m_pParent = nullptr;
	SqFuncProto* m_pProto = nullptr;
	// Holds the new prototype as a value; FinishFunction returns it.
	SqValue m_ProtoValue;
	std::vector<tLocal> m_Locals;
	// Names of the outers, in the same order as the prototype's m_Outers.
	std::vector<std::string> m_OuterNames;
	std::vector<tLoop> m_Loops;
	// Next free register; every index below it is a local or a live temporary.
	int m_iFreeReg = 0;
	int m_iDepth = 0;
	// The enclosing function's try count, put back by FinishFunction.
	int m_iSavedTraps = 0;
	// The latest place a jump may land: instructions before it cannot be merged with later ones.
	size_t m_LastLabel = 0;
};

class CCompiler
{
public:
	// m_strName becomes each prototype's source name and the value of the file token.
	CCompiler(SqVM& vm, const std::string& strSource, const std::string& strName) : m_VM(vm), m_Lexer(strSource.data(), strSource.size()), m_strName(strName) {}

	// Compiles the whole source as a vararg function: register 0 is this and register 1 is vargv,
	// the same layout Parameters builds for a function declared with "...".
	SqValue CompileMain()
	{
		tFunction main;
		StartFunction(main, "main");
		AddLocal(main, "this");
		main.m_pProto->m_iParameters = 1;
		main.m_pProto->m_bVarArgs = true;
		AddLocal(main, "vargv");
		Advance();
		while (m_Token.m_Kind != Tok::End)
			Statement();
		// Falling off the end of the script returns null.
		EmitReturnNull();
		return FinishFunction();
	}

private:
	// ---------------------------------------------------------------- tokens
	[[noreturn]] void Error(const std::string& strMessage) { throw tCompileError{strMessage, m_Token.m_iLine, m_Token.m_iColumn}; }
	// Counts one level; StartFunction, Statement, Expression, AssignedValue and Operand each take
	// one, so deep input fails with an error instead of exhausting the native stack.
	void Nest()
	{
		if (++m_iNesting > MAX_NESTING)
			Error("nesting too deep (more than " + std::to_string(MAX_NESTING) + " levels)");
	}
	// One level deeper for the life of a recursive call.
	struct tNested
	{
		// The constructor may throw from Nest; the level is still released by the tNested objects
		// already alive as the exception unwinds.
		explicit tNested(CCompiler& compiler) : m_Compiler(compiler) { m_Compiler.Nest(); }
		~tNested() { --m_Compiler.m_iNesting; }
		tNested(const tNested&) = delete;
		tNested& operator=(const tNested&) = delete;
		CCompiler& m_Compiler;
	};

	// The line of the token being left is the line Emit gives to the next instructions, so code is
	// attributed to the last token consumed.
	void Advance()
	{
		m_PreviousLine = m_Token.m_iLine;
		if (!m_Lexer.Next(m_Token))
			Error(m_Lexer.GetError());
	}
	// Consumes the token only when it matches.
	bool Accept(Tok kind)
	{
		if (m_Token.m_Kind != kind)
			return false;
		Advance();
		return true;
	}
	void Expect(Tok kind)
	{
		if (m_Token.m_Kind != kind)
			Error(std::string("expected '") + SqLexer::Describe(kind) + "'");
		Advance();
	}
	std::string ExpectIdentifier()
	{
		if (m_Token.m_Kind != Tok::Identifier)
			Error("expected 'identifier'");
		std::string strName = m_Token.m_strText;
		Advance();
		return strName;
	}

	// ---------------------------------------------------------------- functions and registers
	void StartFunction(tFunction& fs, const std::string& strName)
	{
		// The try count starts at zero because the enclosing function's traps do not cover the
		// inner function's code. StartFunction takes a nesting level that FinishFunction gives
		// back, so calls must pair up.
		fs.m_pParent = m_pFunc;
		fs.m_pProto = new SqFuncProto();
		fs.m_ProtoValue = SqValue(fs.m_pProto);
		fs.m_pProto->m_strName = strName;
		fs.m_pProto->m_strSource = m_strName;
		fs.m_iSavedTraps = m_iTraps;
		m_iTraps = 0;
		m_pFunc = &fs;
		Nest();
	}
	// Locals still open here are the function-level ones no CloseScope removed; their debug ranges
	// end at the function's last instruction.
	SqValue FinishFunction()
	{
		tFunction* fs = m_pFunc;
		RecordLocals(*fs, 0);
		m_iTraps = fs->m_iSavedTraps;
		m_pFunc = fs->m_pParent;
		--m_iNesting;
		return fs->m_ProtoValue;
	}

	SqFuncProto* Proto() { return m_pFunc->m_pProto; }
	size_t Emit(uint32_t uiInstruction)
	{
		SqFuncProto* p = Proto();
		if (p->m_Lines.empty() || p->m_Lines.back().m_iLine != m_PreviousLine)
			p->m_Lines.push_back({static_cast<uint32_t>(p->m_Code.size()), m_PreviousLine});
		p->m_Code.push_back(uiInstruction);
		return p->m_Code.size() - 1;
	}
	// A biased offset of zero; the real target is filled in by PatchJump.
	size_t EmitJump(SqOp op, int a) { return Emit(EncodeBx(op, a, SBX_BIAS)); }
	// Offsets count from the instruction after the jump: a jump at 10 to 4 stores -7 + SBX_BIAS.
	// The biased offset must fit in 16 unsigned bits. Relative offsets mean a block of code moved
	// whole keeps its internal jumps correct.
	void PatchJump(size_t at, size_t target)
	{
		int offset = static_cast<int>(target) - static_cast<int>(at) - 1;
		if (offset + SBX_BIAS < 0 || offset + SBX_BIAS > 0xFFFF)
			Error("jump too long");
		uint32_t& instruction = Proto()->m_Code[at];
		instruction = EncodeBx(OpOf(instruction), ArgA(instruction), offset + SBX_BIAS);
	}
	// Targets the next instruction to be emitted.
	void PatchHere(size_t at) { PatchJump(at, Proto()->m_Code.size()); }
	size_t Here() const { return m_pFunc->m_pProto->m_Code.size(); }
	void EmitReturnNull() { Emit(Encode(OP_RETURN, 0, 0, 0)); }

	// Stack size is kept one above the free mark: allocating register 3 sets the mark to 4 and the
	// stack size to at least 5.
	int AllocRegister()
	{
		int r = m_pFunc->m_iFreeReg++;
		if (r >= MAX_REGISTERS)
			Error("too many local variables or temporaries");
		if (m_pFunc->m_iFreeReg + 1 > Proto()->m_iStackSize)
			Proto()->m_iStackSize = m_pFunc->m_iFreeReg + 1;
		return r;
	}
	int ActiveLocals() const { return static_cast<int>(m_pFunc->m_Locals.size()); }
	// Never releases a local's register and never raises the free mark, so asking to free above
	// the mark changes nothing.
	void FreeTo(int r)
	{
		if (r < ActiveLocals())
			r = ActiveLocals();
		if (r < m_pFunc->m_iFreeReg)
			m_pFunc->m_iFreeReg = r;
	}
	// Releases only temporaries; for INDEXED and FIELD everything from the lowest temporary up.
	void FreeExp(const tExp& e)
	{
		if (e.kind == tExp::TEMP)
			FreeTo(e.r);
		else if ((e.kind == tExp::INDEXED || e.kind == tExp::FIELD) && e.lowestTemp >= 0)
			FreeTo(e.lowestTemp);
	}
	// Locals are named for getstackinfos from where they are made to where their scope ends.
	void PushLocal(tFunction& fs, tLocal local)
	{
		// The name is visible from the next instruction, so a local pushed after its initializer
		// is not named during it.
		local.m_uiStartPc = static_cast<uint32_t>(fs.m_pProto->m_Code.size());
		fs.m_Locals.push_back(std::move(local));
	}
	// Names that are empty, start with '@' (hidden compiler locals) or are this are left out.
	void RecordLocals(tFunction& fs, size_t from)
	{
		for (size_t i = from; i < fs.m_Locals.size(); ++i)
		{
			const tLocal& local = fs.m_Locals[i];
			if (local.m_strName.empty() || local.m_strName[0] == '@' || local.m_strName == "this")
				continue;
			fs.m_pProto->m_LocalInfos.push_back({local.m_strName, local.m_iRegister, local.m_uiStartPc, static_cast<uint32_t>(fs.m_pProto->m_Code.size())});
		}
	}
	// Locals fill registers 0, 1, 2... in order, so this needs no temporaries live. m_pFunc is
	// switched to fs for the allocation so fs's counters change whichever function is current.
	void AddLocal(tFunction& fs, const std::string& strName)
	{
		int r = fs.m_iFreeReg;
		if (r != static_cast<int>(fs.m_Locals.size()))
			Error("internal: locals out of order");
		PushLocal(fs, {strName, r, fs.m_iDepth});
		tFunction* saved = m_pFunc;
		m_pFunc = &fs;
		AllocRegister();
		m_pFunc = saved;
	}

	// Reuses an equal constant of the same type, so integer 1 and float 1.0 take separate slots.
	// The index is encoded in 16 bits, hence the limit.
	int Constant(const SqValue& value)
	{
		auto& constants = Proto()->m_Constants;
		for (size_t i = 0; i < constants.size(); ++i)
			if (constants[i].m_Type == value.m_Type && RawEqual(constants[i], value))
				return static_cast<int>(i);
		if (constants.size() >= 0xFFFF)
			Error("too many constants");
		constants.push_back(value);
		return static_cast<int>(constants.size() - 1);
	}
	// Strings go in as interned VM strings, so equal text deduplicates to one slot.
	int StringConstant(const std::string& strText) { return Constant(m_VM.Intern(strText)); }

	// ---------------------------------------------------------------- names
	int FindLocal(tFunction& fs, const std::string& strName)
	{
		for (int i = static_cast<int>(fs.m_Locals.size()) - 1; i >= 0; --i)
			if (fs.m_Locals[static_cast<size_t>(i)].m_strName == strName)
				return i;
		return -1;
	}
	// An outer already recorded for fs is reused. Otherwise a local of the parent is captured
	// (register form), or the parent's own outer is used (index form), recursing so a variable two
	// levels up is threaded through every function between. The this and vargv of a parent are
	// never captured.
	int FindOuter(tFunction& fs, const std::string& strName)
	{
		for (size_t i = 0; i < fs.m_OuterNames.size(); ++i)
			if (fs.m_OuterNames[i] == strName)
				return static_cast<int>(i);
		if (!fs.m_pParent)
			return -1;
		tFunction& parent = *fs.m_pParent;
		int iLocal = FindLocal(parent, strName);
		SqFuncProto::tOuterInfo info;
		// Each function's this and vargv are its own, so they are looked up further out instead.
		if (iLocal >= 0 && strName != "this" && strName != "vargv")
		{
			parent.m_Locals[static_cast<size_t>(iLocal)].m_bCaptured = true;
			info = {true, static_cast<uint16_t>(parent.m_Locals[static_cast<size_t>(iLocal)].m_iRegister)};
		}
		else
		{
			int iOuter = FindOuter(parent, strName);
			if (iOuter < 0)
				return -1;
			info = {false, static_cast<uint16_t>(iOuter)};
		}
		fs.m_OuterNames.push_back(strName);
		fs.m_pProto->m_Outers.push_back(info);
		return static_cast<int>(fs.m_OuterNames.size() - 1);
	}
	// Lookup order: local, outer, compile-time constant or enum member, and finally a slot looked
	// up by name at run time.
	tExp ResolveName(const std::string& strName)
	{
		tExp e;
		int iLocal = FindLocal(*m_pFunc, strName);
		if (iLocal >= 0)
		{
			e.kind = tExp::LOCAL;
			e.r = m_pFunc->m_Locals[static_cast<size_t>(iLocal)].m_iRegister;
			return e;
		}
		int iOuter = FindOuter(*m_pFunc, strName);
		if (iOuter >= 0)
		{
			e.kind = tExp::OUTER;
			e.k = iOuter;
			return e;
		}
		SqValue constant;
		if (m_VM.GetConstTable()->Get(m_VM.Intern(strName), constant))
		{
			if (constant.m_Type == SqType::Table)
			{
				// An enum: its member is read at compile time.
				Expect(Tok::Dot);
				std::string strMember = ExpectIdentifier();
				SqValue member;
				if (!constant.As<SqTable>()->Get(m_VM.Intern(strMember), member))
					Error("invalid enum member '" + strMember + "'");
				return ConstantExp(member);
			}
			return ConstantExp(constant);
		}
		e.kind = tExp::GLOBAL;
		e.k = StringConstant(strName);
		return e;
	}
	// Small integers become INT and need no constant slot: 7 gives INT 7, while 100000 (if past
	// SBX_BIAS) goes in the table. Null and booleans have their own kinds.
	tExp ConstantExp(const SqValue& value)
	{
		tExp e;
		if (value.m_Type == SqType::Integer && value.u.i >= -SBX_BIAS && value.u.i <= SBX_BIAS)
		{
			e.kind = tExp::INT;
			e.i = value.u.i;
		}
		else if (value.m_Type == SqType::Null)
			e.kind = tExp::NUL;
		else if (value.m_Type == SqType::Bool)
			e.kind = value.u.b ? tExp::TRUE_ : tExp::FALSE_;
		else
		{
			e.kind = tExp::CONST;
			e.k = Constant(value);
		}
		return e;
	}

	// ---------------------------------------------------------------- values into registers
	void Discharge(tExp& e, int target)
	{
		switch (e.kind)
		{
		case tExp::VOID:
		// B is 1: one register is set to null, the same form LocalStatement uses for an
		// uninitialised local.
		case tExp::NUL: Emit(Encode(OP_LOADNULL, target, 1, 0)); break;
		case tExp::TRUE_: Emit(Encode(OP_LOADBOOL, target, 1, 0)); break;
		case tExp::FALSE_: Emit(Encode(OP_LOADBOOL, target, 0, 0)); break;
		case tExp::INT: Emit(EncodeBx(OP_LOADINT, target, static_cast<int>(e.i) + SBX_BIAS)); break;
		case tExp::CONST: Emit(EncodeBx(OP_LOADK, target, e.k)); break;
		case tExp::TEMP:
		case tExp::LOCAL:
			if (e.r != target)
				Emit(Encode(OP_MOVE, target, e.r, 0));
			break;
		case tExp::OUTER: Emit(Encode(OP_GETOUTER, target, e.k, 0)); break;
		case tExp::GLOBAL: Emit(EncodeBx(OP_GETVAR, target, e.k)); break;
		case tExp::INDEXED: Emit(Encode(OP_GET, target, e.r, e.k)); break;
		case tExp::FIELD:
			// GETK's key operand is 8 bits; a larger constant index is first loaded into target
			// and then used as the key register.
			if (e.k <= 0xFF)
				Emit(Encode(OP_GETK, target, e.r, e.k));
			else
			{
				Emit(EncodeBx(OP_LOADK, target, e.k));
				Emit(Encode(OP_GET, target, e.r, target));
			}
			break;
		}
	}
	// Into the next free register (freeing what the expression held first).
	int ToNextRegister(tExp& e)
	{
		// Freeing first lets the value land in the lowest temporary it held: a FIELD over
		// temporary 5 frees to 5 and loads into 5.
		FreeExp(e);
		int r = AllocRegister();
		Discharge(e, r);
		e.kind = tExp::TEMP;
		e.r = r;
		return r;
	}
	// Into some register: a local stays where it is.
	int ToAnyRegister(tExp& e)
	{
		if (e.kind == tExp::LOCAL || e.kind == tExp::TEMP)
			return e.r;
		return ToNextRegister(e);
	}

	// ---------------------------------------------------------------- statements
	void Statement()
	{
		// Taken and cleared at once, so only the do body's own statement may end at while, not
		// statements nested inside it.
		bool bWhileEnds = m_bWhileEndsStatement;
		m_bWhileEndsStatement = false;
		{
			tNested nested(*this);
			StatementBody();
		}
		// A statement ends with ';', a line break, '}' or the end; also with the keyword that
		// carries on the enclosing statement (else, case, default, do's while).
		Tok next = m_Token.m_Kind;
		// m_bStatementClosed is set by block-like statements, letting the next statement follow
		// with no separator; it is cleared after every statement.
		bool bKeywordEnds = next == Tok::Else || next == Tok::Case || next == Tok::Default || (bWhileEnds && next == Tok::While);
		if (!Accept(Tok::Semicolon) && next != Tok::RBrace && next != Tok::End && !m_Token.m_bNewLineBefore && !m_bStatementClosed && !bKeywordEnds)
			Error("end of statement expected (; or lf)");
		m_bStatementClosed = false;
	}

	void StatementBody()
	{
		switch (m_Token.m_Kind)
		{
		case Tok::Semicolon: return;
		case Tok::LBrace:
			Advance();
			Block();
			m_bStatementClosed = true;
			return;
		case Tok::Local: Advance(); LocalStatement(); return;
		case Tok::If: Advance(); IfStatement(); return;
		case Tok::While: Advance(); WhileStatement(); return;
		case Tok::Do: Advance(); DoWhileStatement(); return;
		case Tok::For: Advance(); ForStatement(); return;
		case Tok::Foreach: Advance(); ForeachStatement(); return;
		case Tok::Switch: Advance(); SwitchStatement(); return;
		case Tok::Try: Advance(); TryStatement(); return;
		case Tok::Function: Advance(); FunctionStatement(); return;
		case Tok::Return:
		{
			Advance();
			// A bare return is recognised by what follows it, including a line break.
			if (m_Token.m_Kind == Tok::Semicolon || m_Token.m_Kind == Tok::RBrace || m_Token.m_Kind == Tok::End || m_Token.m_bNewLineBefore)
			{
				EmitReturnNull();
				return;
			}
			tExp e = Expression();
			int r = ToAnyRegister(e);
			// return f(...): the call reuses this frame, so tail recursion does not grow the stack
			// (not inside try: the catch must still see errors of the call). The call is changed in
			// place, so a jump to the return after it (from c ? x : f()) still returns what it should.
			auto& code = Proto()->m_Code;
			if (e.kind == tExp::TEMP && m_iTraps == 0 && !code.empty() && OpOf(code.back()) == OP_CALL &&
				ArgA(code.back()) == r && ArgB(code.back()) == r)
				code.back() = Encode(OP_TAILCALL, ArgA(code.back()), ArgB(code.back()), ArgC(code.back()));
			Emit(Encode(OP_RETURN, r, 1, 0));
			// Frees the temporary holding the returned value.
			FreeExp(e);
			return;
		}
		case Tok::Break:
		case Tok::Continue:
		{
			bool bBreak = m_Token.m_Kind == Tok::Break;
			Advance();
			// break takes the innermost loop or switch; continue skips switches to the nearest
			// real loop.
			if (m_pFunc->m_Loops.empty() || (!bBreak && LoopForContinue() == nullptr))
				Error(bBreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
			tLoop* pLoop = bBreak ? &m_pFunc->m_Loops.back() : LoopForContinue();
			// Traps opened inside the loop are popped before leaving: a break inside two try
			// blocks in the loop pops 2.
			if (m_iTraps > pLoop->m_iTraps)
				Emit(Encode(OP_POPTRAP, 0, m_iTraps - pLoop->m_iTraps, 0));
			// Locals declared inside the loop that inner functions captured are closed before the
			// jump leaves them.
			if (HasCapturedSince(pLoop->m_iLocals))
				Emit(Encode(OP_CLOSE, pLoop->m_iLocals, 0, 0));
			size_t jump = EmitJump(OP_JMP, 0);
			(bBreak ? pLoop->m_Breaks : pLoop->m_Continues).push_back(jump);
			return;
		}
		case Tok::Yield:
		{
			Advance();
			// Any yield in the body makes the whole function a generator.
			Proto()->m_bGenerator = true;
			if (m_Token.m_Kind == Tok::Semicolon || m_Token.m_Kind == Tok::RBrace || m_Token.m_Kind == Tok::End || m_Token.m_bNewLineBefore)
			{
				// B is 0: nothing is yielded.
				Emit(Encode(OP_YIELD, 0, 0, 0));
				return;
			}
			tExp e = Expression();
			Emit(Encode(OP_YIELD, ToAnyRegister(e), 1, 0));
			FreeExp(e);
			return;
		}
		case Tok::Throw:
		{
			Advance();
			tExp e = Expression();
			Emit(Encode(OP_THROW, ToAnyRegister(e), 0, 0));
			FreeExp(e);
			return;
		}
		case Tok::Const: Advance(); ConstStatement(); return;
		case Tok::Class: Advance(); ClassStatement(); return;
		case Tok::Enum: Advance(); EnumStatement(); return;
		default:
		{
			// Tells Unary that this expression heads a statement, so a trailing "x++" may skip
			// saving the old value.
			m_bDiscardNext = StatementStartsWithPlace();
			tExp e = Expression();
			m_bDiscardNext = false;
			// The value is dropped, but reading it may fail (a missing slot), so it is read.
			if (e.kind == tExp::INDEXED || e.kind == tExp::FIELD || e.kind == tExp::GLOBAL || e.kind == tExp::OUTER)
				ToNextRegister(e);
			FreeExp(e);
			// A statement leaves no temporaries behind.
			FreeTo(ActiveLocals());
			return;
		}
		}
	}

	// "name++" alone: the only shape whose postfix value can be dropped.
	bool StatementStartsWithPlace() const { return m_Token.m_Kind == Tok::Identifier; }

	// The innermost entry that is not a switch, or null when only switches are open.
	tLoop* LoopForContinue()
	{
		for (auto it = m_pFunc->m_Loops.rbegin(); it != m_pFunc->m_Loops.rend(); ++it)
			if (!it->m_bSwitch)
				return &*it;
		return nullptr;
	}
	bool HasCapturedSince(int iLocal)
	{
		for (size_t i = static_cast<size_t>(iLocal); i < m_pFunc->m_Locals.size(); ++i)
			if (m_pFunc->m_Locals[i].m_bCaptured)
				return true;
		return false;
	}
	void OpenScope() { ++m_pFunc->m_iDepth; }
	// Emits OP_CLOSE if any local being dropped was captured, records the dropped locals' debug
	// ranges, and resets the free mark to the locals left, which also discards any temporaries.
	void CloseScope(int iLocals)
	{
		if (HasCapturedSince(iLocals))
			Emit(Encode(OP_CLOSE, iLocals, 0, 0));
		RecordLocals(*m_pFunc, static_cast<size_t>(iLocals));
		m_pFunc->m_Locals.resize(static_cast<size_t>(iLocals));
		m_pFunc->m_iFreeReg = iLocals;
		--m_pFunc->m_iDepth;
	}
	// Called after '{'; consumes the closing '}'.
	void Block()
	{
		int iLocals = ActiveLocals();
		OpenScope();
		while (m_Token.m_Kind != Tok::RBrace)
		{
			if (m_Token.m_Kind == Tok::End)
				Error("expected '}'");
			Statement();
		}
		Advance();
		CloseScope(iLocals);
	}
	// A statement in a scope of its own (a loop or if body).
	void ScopedStatement()
	{
		int iLocals = ActiveLocals();
		OpenScope();
		Statement();
		CloseScope(iLocals);
		// The body has ended the enclosing statement, so no separator is needed after it.
		m_bStatementClosed = true;
	}

	void LocalStatement()
	{
		// The local is declared before the body is compiled, so the function can refer to itself
		// through an outer.
		if (Accept(Tok::Function))
		{
			std::string strName = ExpectIdentifier();
			AddLocal(*m_pFunc, strName);
			int r = m_pFunc->m_Locals.back().m_iRegister;
			FunctionBody(strName, r);
			m_bStatementClosed = true;
			return;
		}
		do
		{
			std::string strName = ExpectIdentifier();
			// The register the new local will take: the current free mark.
			int r = m_pFunc->m_iFreeReg;
			if (Accept(Tok::Assign))
			{
				// No comma operator here: the comma separates declarations.
				tExp e = Expression(false);
				FreeExp(e);
				// Temporaries left by the initializer are dropped so the value lands exactly in r.
				if (m_pFunc->m_iFreeReg != r)
					FreeTo(r);
				int target = AllocRegister();
				Discharge(e, target);
			}
			else
				Emit(Encode(OP_LOADNULL, AllocRegister(), 1, 0));
			// Pushed after the initializer: in "local a = 1, b = a" b sees a, but a's own
			// initializer cannot see a.
			PushLocal(*m_pFunc, {strName, r, m_pFunc->m_iDepth});
		} while (Accept(Tok::Comma));
	}

	// A comparison just emitted into the condition's register becomes a test that skips the jump
	// after it; anything else is tested for truth. Returns the jump to patch.
	size_t ConditionJump(tExp& cond, bool bJumpWhenTrue)
	{
		// A comparison qualifies only if it is the last instruction, wrote the condition's
		// register, and no recorded jump target lies after it; otherwise code jumping past it
		// would reach the new jump without the test.
		int r = ToAnyRegister(cond);
		FreeExp(cond);
		auto& code = Proto()->m_Code;
		if (cond.kind == tExp::TEMP && !code.empty() && Here() > m_pFunc->m_LastLabel && ArgA(code.back()) == r)
		{
			int kind = -1;
			bool bConstant = false;
			switch (OpOf(code.back()))
			{
			case OP_EQ: kind = 0; break;
			case OP_NE: kind = 1; break;
			case OP_LT: kind = 2; break;
			case OP_LE: kind = 3; break;
			case OP_GT: kind = 4; break;
			case OP_GE: kind = 5; break;
			case OP_EQK: kind = 0; bConstant = true; break;
			case OP_NEK: kind = 1; bConstant = true; break;
			case OP_LTK: kind = 2; bConstant = true; break;
			case OP_LEK: kind = 3; bConstant = true; break;
			case OP_GTK: kind = 4; bConstant = true; break;
			case OP_GEK: kind = 5; bConstant = true; break;
			default: break;
			}
			if (kind >= 0)
			{
				uint32_t compare = code.back();
				// The jump runs when the comparison gives bJumpWhenTrue, so the skip is for the opposite.
				int flags = kind | (bConstant ? 8 : 0) | (bJumpWhenTrue ? 0 : 16);
				code.back() = Encode(OP_TEST, flags, ArgB(compare), ArgC(compare));
				return EmitJump(OP_JMP, 0);
			}
		}
		// Not a fresh comparison: the register itself is tested for truth.
		return EmitJump(bJumpWhenTrue ? OP_JNZ : OP_JZ, r);
	}
	// Jump targets start here: a comparison before it is not the condition's own.
	void Label() { m_pFunc->m_LastLabel = Here(); }

	void IfStatement()
	{
		Expect(Tok::LParen);
		tExp cond = Expression();
		Expect(Tok::RParen);
		// Skips the then-part when the condition is false.
		size_t jumpElse = ConditionJump(cond, false);
		ScopedStatement();
		// Lets "if (c) x; else y" put a semicolon before else.
		Accept(Tok::Semicolon);
		if (m_Token.m_Kind == Tok::Else)
		{
			Advance();
			// The then-part ends with a jump over the else part.
			size_t jumpEnd = EmitJump(OP_JMP, 0);
			PatchHere(jumpElse);
			ScopedStatement();
			PatchHere(jumpEnd);
		}
		else
			PatchHere(jumpElse);
		m_bStatementClosed = true;
	}

	// Records the locals and try count at the loop's start for break and continue.
	void StartLoop() { m_pFunc->m_Loops.push_back({{}, {}, ActiveLocals(), false, m_iTraps}); }
	void EndLoop(size_t continueTarget, size_t breakTarget)
	{
		// Copied before popping because patching reads only this entry.
		tLoop loop = m_pFunc->m_Loops.back();
		m_pFunc->m_Loops.pop_back();
		for (size_t at : loop.m_Continues)
			PatchJump(at, continueTarget);
		for (size_t at : loop.m_Breaks)
			PatchJump(at, breakTarget);
	}

	// The code of a condition compiled now, to be placed later (loops test at the bottom).
	struct tDeferred
	{
		// Code with pcs rebased to zero; relative jumps inside it stay valid when it is moved.
		std::vector<uint32_t> m_Code;
		std::vector<SqFuncProto::tLineInfo> m_Lines;
		tExp m_Exp;
		// Registers in use before and after the condition.
		int m_iFreeBefore = 0;
		int m_iFreeAfter = 0;
		// Where the code's last jump target was, from its start (none when SIZE_MAX).
		size_t m_LastLabel = SIZE_MAX;
	};
	// Takes back the code emitted since codeStart; its registers are free again until Place.
	tDeferred Defer(size_t codeStart, size_t lineStart, const tExp& e, int iFreeBefore)
	{
		// The condition's registers are released now; the body compiled next may reuse them, and
		// Place takes them back.
		tDeferred deferred;
		deferred.m_iFreeBefore = iFreeBefore;
		deferred.m_iFreeAfter = m_pFunc->m_iFreeReg;
		m_pFunc->m_iFreeReg = iFreeBefore;
		auto& code = Proto()->m_Code;
		auto& lines = Proto()->m_Lines;
		// Line entries are rebased to the condition's start the same way.
		deferred.m_Code.assign(code.begin() + static_cast<long>(codeStart), code.end());
		if (m_pFunc->m_LastLabel > codeStart)
			deferred.m_LastLabel = m_pFunc->m_LastLabel - codeStart;
		for (size_t i = lineStart; i < lines.size(); ++i)
			deferred.m_Lines.push_back({lines[i].m_uiPc - static_cast<uint32_t>(codeStart), lines[i].m_iLine});
		code.resize(codeStart);
		lines.resize(lineStart);
		deferred.m_Exp = e;
		return deferred;
	}
	// Appends deferred code at the current end; the free mark must be back where it was when the
	// condition was compiled, so its result registers in m_Exp mean the same again.
	void Place(const tDeferred& deferred)
	{
		if (m_pFunc->m_iFreeReg != deferred.m_iFreeBefore)
			Error("internal: registers at a loop test");
		m_pFunc->m_iFreeReg = deferred.m_iFreeAfter;
		auto& code = Proto()->m_Code;
		auto& lines = Proto()->m_Lines;
		uint32_t uiBase = static_cast<uint32_t>(code.size());
		for (const auto& line : deferred.m_Lines)
			lines.push_back({line.m_uiPc + uiBase, line.m_iLine});
		code.insert(code.end(), deferred.m_Code.begin(), deferred.m_Code.end());
		if (deferred.m_LastLabel != SIZE_MAX)
			m_pFunc->m_LastLabel = uiBase + deferred.m_LastLabel;
	}

	// The condition is parsed in source order before the body, then moved after it: JMP test;
	// body; test; jump back to the body while true.
	void WhileStatement()
	{
		// jump to the test; body; test: jump back to the body while true.
		Expect(Tok::LParen);
		size_t codeStart = Here(), lineStart = Proto()->m_Lines.size();
		int iFree = m_pFunc->m_iFreeReg;
		// Marks the condition's start so no earlier comparison is taken for part of it.
		Label();
		tExp cond = Expression();
		Expect(Tok::RParen);
		tDeferred test = Defer(codeStart, lineStart, cond, iFree);
		size_t toTest = EmitJump(OP_JMP, 0);
		size_t body = Here();
		Label();
		StartLoop();
		ScopedStatement();
		size_t testStart = Here();
		PatchHere(toTest);
		// The test is a jump target (from the first jump and from continue), so code before it
		// cannot be merged into the test.
		Label();
		Place(test);
		PatchJump(ConditionJump(test.m_Exp, true), body);
		// continue goes to the test and break to just past the loop.
		EndLoop(testStart, Here());
		// The loop's end is a jump target too.
		Label();
	}

	// Body first, then the condition jumping back to the start while true; continue goes to the
	// condition.
	void DoWhileStatement()
	{
		size_t start = Here();
		StartLoop();
		m_bWhileEndsStatement = true;
		ScopedStatement();
		// Allows "do x; while (c)".
		Accept(Tok::Semicolon);
		Expect(Tok::While);
		size_t condition = Here();
		Label();
		Expect(Tok::LParen);
		tExp cond = Expression();
		Expect(Tok::RParen);
		PatchJump(ConditionJump(cond, true), start);
		EndLoop(condition, Here());
		Label();
		// After "do ... while (c)" a separator or line break is needed again.
		m_bStatementClosed = false;
	}

	void ForStatement()
	{
		Expect(Tok::LParen);
		int iLocals = ActiveLocals();
		// The whole statement has a scope, so a local declared in the init part lasts only for the
		// loop.
		OpenScope();
		if (Accept(Tok::Local))
			LocalStatement();
		else if (m_Token.m_Kind != Tok::Semicolon)
		{
			tExp e = Expression();
			FreeExp(e);
			FreeTo(ActiveLocals());
		}
		Expect(Tok::Semicolon);
		// init; jump to the test; body; increment; test: jump back to the body while true.
		bool bCondition = m_Token.m_Kind != Tok::Semicolon;
		tDeferred test;
		if (bCondition)
		{
			size_t codeStart = Here(), lineStart = Proto()->m_Lines.size();
			int iFree = m_pFunc->m_iFreeReg;
			Label();
			tExp cond = Expression();
			test = Defer(codeStart, lineStart, cond, iFree);
		}
		Expect(Tok::Semicolon);
		// The increment is compiled now and moved after the body.
		size_t incrementStart = Here();
		size_t incrementLines = Proto()->m_Lines.size();
		if (m_Token.m_Kind != Tok::RParen)
		{
			// Lets a "i++" increment update the local without keeping its old value.
			m_bDiscardNext = StatementStartsWithPlace();
			tExp e = Expression();
			m_bDiscardNext = false;
			FreeExp(e);
			FreeTo(ActiveLocals());
		}
		Expect(Tok::RParen);
		std::vector<uint32_t> increment(Proto()->m_Code.begin() + static_cast<long>(incrementStart), Proto()->m_Code.end());
		Proto()->m_Code.resize(incrementStart);
		Proto()->m_Lines.resize(incrementLines);
		size_t toTest = EmitJump(OP_JMP, 0);
		size_t body = Here();
		Label();
		StartLoop();
		ScopedStatement();
		// continue runs the increment before the test.
		size_t continueTarget = Here();
		Label();
		for (uint32_t instruction : increment)
			Emit(instruction);
		PatchHere(toTest);
		Label();
		if (bCondition)
		{
			Place(test);
			PatchJump(ConditionJump(test.m_Exp, true), body);
		}
		else
			PatchJump(EmitJump(OP_JMP, 0), body);
		EndLoop(continueTarget, Here());
		Label();
		CloseScope(iLocals);
		m_bStatementClosed = true;
	}

	void ForeachStatement()
	{
		Expect(Tok::LParen);
		// One name is the value; with a comma the first is the key and the second the value.
		std::string strKey, strValue = ExpectIdentifier();
		if (Accept(Tok::Comma))
		{
			strKey = strValue;
			strValue = ExpectIdentifier();
		}
		Expect(Tok::In);
		int iLocals = ActiveLocals();
		OpenScope();
		tExp container = Expression();
		Expect(Tok::RParen);
		// Hidden locals: the container and the position; then the key and the value.
		FreeExp(container);
		// Container, position, key and value are allocated one after another from base, and
		// OP_FOREACH names only base.
		int base = AllocRegister();
		Discharge(container, base);
		PushLocal(*m_pFunc, {"@container", base, m_pFunc->m_iDepth});
		int state = AllocRegister();
		// The position starts as null.
		Emit(Encode(OP_LOADNULL, state, 1, 0));
		PushLocal(*m_pFunc, {"@position", state, m_pFunc->m_iDepth});
		// Without a key name the key register is a hidden local.
		PushLocal(*m_pFunc, {strKey.empty() ? "@key" : strKey, AllocRegister(), m_pFunc->m_iDepth});
		PushLocal(*m_pFunc, {strValue, AllocRegister(), m_pFunc->m_iDepth});
		size_t start = Here();
		// Each pass starts here; the jump is patched to the loop's end for when the iteration is
		// over.
		size_t exit = EmitJump(OP_FOREACH, base);
		StartLoop();
		ScopedStatement();
		// continue also returns to the OP_FOREACH.
		PatchJump(EmitJump(OP_JMP, 0), start);
		PatchHere(exit);
		EndLoop(start, Here());
		CloseScope(iLocals);
		m_bStatementClosed = true;
	}

	// The subject is kept in a hidden local, each case compares it with OP_EQ and jumps on
	// mismatch to the next test. "case 1: a; case 2: b;" gives test 1, a, jump over test 2, test
	// 2, b.
	void SwitchStatement()
	{
		Expect(Tok::LParen);
		tExp subject = Expression();
		Expect(Tok::RParen);
		Expect(Tok::LBrace);
		int iLocals = ActiveLocals();
		OpenScope();
		FreeExp(subject);
		int r = AllocRegister();
		Discharge(subject, r);
		PushLocal(*m_pFunc, {"@switch", r, m_pFunc->m_iDepth});
		// A switch entry so break works inside; LoopForContinue skips it.
		m_pFunc->m_Loops.push_back({{}, {}, ActiveLocals(), true, m_iTraps});
		size_t nextTest = SIZE_MAX;
		bool bDefault = false;
		bool bLabel = false;
		while (m_Token.m_Kind != Tok::RBrace)
		{
			if (m_Token.m_Kind == Tok::Case)
			{
				if (bDefault)
					Error("'default' must be the last label");
				Advance();
				// The body before this label falls through over the test.
				size_t skipTest = bLabel ? EmitJump(OP_JMP, 0) : SIZE_MAX;
				bLabel = true;
				// A failed previous test lands on this one.
				if (nextTest != SIZE_MAX)
					PatchHere(nextTest);
				tExp value = Expression();
				Expect(Tok::Colon);
				int v = ToAnyRegister(value);
				FreeExp(value);
				int t = AllocRegister();
				Emit(Encode(OP_EQ, t, r, v));
				nextTest = EmitJump(OP_JZ, t);
				FreeTo(t);
				if (skipTest != SIZE_MAX)
					PatchHere(skipTest);
			}
			else if (m_Token.m_Kind == Tok::Default)
			{
				Advance();
				Expect(Tok::Colon);
				bDefault = true;
				bLabel = true;
				if (nextTest != SIZE_MAX)
					PatchHere(nextTest);
				// After default no test is pending.
				nextTest = SIZE_MAX;
			}
			else if (m_Token.m_Kind == Tok::End)
				Error("expected '}'");
			else
			{
				if (!bLabel)
					Error("expected 'case' or 'default'");
				// Statements before any label are an error.
				Statement();
			}
		}
		Advance();
		// The last failed test, if any, goes to the end, past every body.
		if (nextTest != SIZE_MAX)
			PatchHere(nextTest);
		tLoop loop = m_pFunc->m_Loops.back();
		m_pFunc->m_Loops.pop_back();
		// Breaks land after the switch.
		for (size_t at : loop.m_Breaks)
			PatchHere(at);
		CloseScope(iLocals);
		m_bStatementClosed = true;
	}

	void TryStatement()
	{
		// Allocating and freeing at once reserves the catch variable's register, keeps it in the
		// stack size, and leaves the free mark unchanged.
		int r = AllocRegister();
		FreeTo(r);
		size_t trap = EmitJump(OP_PUSHTRAP, r);
		// Counted so break and continue pop it, and so return inside does not become a tail call.
		++m_iTraps;
		ScopedStatement();
		--m_iTraps;
		// Leaving normally pops the trap and jumps over the catch.
		Emit(Encode(OP_POPTRAP, 0, 1, 0));
		size_t skip = EmitJump(OP_JMP, 0);
		// The trap's jump is patched to the catch code.
		PatchHere(trap);
		Expect(Tok::Catch);
		Expect(Tok::LParen);
		std::string strName = ExpectIdentifier();
		Expect(Tok::RParen);
		int iLocals = ActiveLocals();
		OpenScope();
		// The error variable must take the register given to OP_PUSHTRAP.
		int e = AllocRegister();
		if (e != r)
			Error("internal: catch register");
		PushLocal(*m_pFunc, {strName, e, m_pFunc->m_iDepth});
		// The catch body is one statement in the scope holding the error variable.
		Statement();
		CloseScope(iLocals);
		PatchHere(skip);
		m_bStatementClosed = true;
	}

	// "function a::b::c" and "class a.b.C": the value goes into a.b as c (into this without a
	// path); the separator is "::" or "." and the body compiles into the register given to it.
	void NamedDeclaration(Tok separator, const std::function<void(const std::string&, int)>& body)
	{
		std::string strName = ExpectIdentifier();
		// Without a path the slot goes into this, register 0.
		tExp target;
		target.kind = tExp::LOCAL;
		target.r = 0;
		int lowest = -1;
		if (m_Token.m_Kind == separator)
		{
			// For "function a::b::c", a is resolved as usual, b becomes a FIELD of it, and c, the
			// last member, is the name of the new slot.
			target = ResolveName(strName);
			while (Accept(separator))
			{
				std::string strMember = ExpectIdentifier();
				if (m_Token.m_Kind == separator)
				{
					int r = ToAnyRegister(target);
					// The first temporary made along the path, so all of them are freed at the
					// end.
					if (target.kind == tExp::TEMP && lowest < 0)
						lowest = r;
					target.kind = tExp::FIELD;
					target.r = r;
					target.k = StringConstant(strMember);
				}
				else
					strName = strMember;
			}
		}
		// Object, key and value take registers in that order; the body compiles into the value
		// register, which must be the top one for FunctionBody.
		int objectRegister = ToAnyRegister(target);
		if (target.kind == tExp::TEMP && lowest < 0)
			lowest = objectRegister;
		int keyRegister = AllocRegister();
		Emit(EncodeBx(OP_LOADK, keyRegister, StringConstant(strName)));
		int valueRegister = AllocRegister();
		body(strName, valueRegister);
		Emit(Encode(OP_NEWSLOT, objectRegister, keyRegister, valueRegister));
		FreeTo(lowest >= 0 ? lowest : keyRegister);
		m_bStatementClosed = true;
	}
	void FunctionStatement()
	{
		NamedDeclaration(Tok::DoubleColon, [this](const std::string& strName, int r) { FunctionBody(strName, r); });
	}
	void ClassStatement()
	{
		NamedDeclaration(Tok::Dot, [this](const std::string&, int r) { ClassExpression(r); });
	}

	// [extends expression] [</ attributes />] { members } into the register.
	void ClassExpression(int target)
	{
		// 255 stands for no base class and no attributes.
		int baseRegister = 255, attributesRegister = 255;
		if (Accept(Tok::Extends))
		{
			tExp base = Expression(false);
			FreeExp(base);
			baseRegister = AllocRegister();
			Discharge(base, baseRegister);
		}
		if (Accept(Tok::AttrOpen))
		{
			attributesRegister = AllocRegister();
			Emit(Encode(OP_NEWTABLE, attributesRegister, 0, 0));
			TableSlots(attributesRegister, Tok::AttrClose);
		}
		// Then the base and attributes temporaries are freed; only the class stays.
		Emit(Encode(OP_NEWCLASS, target, baseRegister, attributesRegister));
		FreeTo(target + 1);
		Expect(Tok::LBrace);
		while (m_Token.m_Kind != Tok::RBrace)
		{
			if (m_Token.m_Kind == Tok::End)
				Error("expected '}'");
			// Each member's registers are freed afterwards, so members reuse the same few.
			int first = m_pFunc->m_iFreeReg;
			int memberAttributes = 255;
			if (Accept(Tok::AttrOpen))
			{
				memberAttributes = AllocRegister();
				Emit(Encode(OP_NEWTABLE, memberAttributes, 0, 0));
				TableSlots(memberAttributes, Tok::AttrClose);
			}
			// static may follow the member's attributes.
			bool bStatic = Accept(Tok::Static);
			int key = AllocRegister();
			int value;
			if (Accept(Tok::Function))
			{
				std::string strName = ExpectIdentifier();
				Emit(EncodeBx(OP_LOADK, key, StringConstant(strName)));
				value = AllocRegister();
				FunctionBody(strName, value);
			}
			else if (Accept(Tok::Constructor))
			{
				Emit(EncodeBx(OP_LOADK, key, StringConstant("constructor")));
				value = AllocRegister();
				FunctionBody("constructor", value);
			}
			else
			{
				// A computed key: "[expr] = value".
				if (Accept(Tok::LBracket))
				{
					tExp k = Expression(false);
					FreeExp(k);
					FreeTo(key + 1);
					Discharge(k, key);
					Expect(Tok::RBracket);
				}
				else
					Emit(EncodeBx(OP_LOADK, key, StringConstant(ExpectIdentifier())));
				Expect(Tok::Assign);
				tExp v = Expression(false);
				FreeExp(v);
				FreeTo(key + 1);
				value = AllocRegister();
				Discharge(v, value);
			}
			// The DATA word after NEWMEMBER carries the static flag and the member's attributes
			// register.
			Emit(Encode(OP_NEWMEMBER, target, key, value));
			Emit(Encode(OP_DATA, bStatic ? 1 : 0, memberAttributes, 0));
			FreeTo(first);
			// A member ends with an optional ';' or ','.
			if (!Accept(Tok::Semicolon))
				Accept(Tok::Comma);
		}
		Advance();
	}

	// Emits no code: the value goes into the VM's constant table now, so later references compiled
	// against this VM are replaced by it in ResolveName.
	void ConstStatement()
	{
		std::string strName = ExpectIdentifier();
		Expect(Tok::Assign);
		SqValue value = ConstantLiteral();
		m_VM.GetConstTable()->NewSlot(m_VM.Intern(strName), value);
	}
	SqValue ConstantLiteral()
	{
		// Negation is done in unsigned arithmetic, which wraps instead of overflowing on the
		// smallest integer.
		bool bNegative = Accept(Tok::Minus);
		SqValue value;
		if (m_Token.m_Kind == Tok::Integer)
			value = SqValue::Int(bNegative ? static_cast<int64_t>(0 - static_cast<uint64_t>(m_Token.m_llInteger)) : m_Token.m_llInteger);
		else if (m_Token.m_Kind == Tok::Float)
			value = SqValue::Float(bNegative ? -m_Token.m_fFloat : m_Token.m_fFloat);
		else if (m_Token.m_Kind == Tok::String && !bNegative)
			value = m_VM.Intern(m_Token.m_strText);
		else if (m_Token.m_Kind == Tok::True || m_Token.m_Kind == Tok::False)
			value = SqValue::Bool(m_Token.m_Kind == Tok::True);
		else
			Error("scalar expected : integer, float or string");
		Advance();
		return value;
	}
	// Emits no code: the enum becomes a table in the constant table. Members count up from 0 and
	// continue from the last integer: "enum {A, B = 10, C}" gives 0, 10, 11; a non-integer member
	// leaves the count as it was.
	void EnumStatement()
	{
		std::string strName = ExpectIdentifier();
		Expect(Tok::LBrace);
		SqTable* pEnum = new SqTable();
		SqValue enumValue(pEnum);
		int64_t llNext = 0;
		while (m_Token.m_Kind != Tok::RBrace)
		{
			std::string strMember = ExpectIdentifier();
			SqValue value = SqValue::Int(llNext);
			if (Accept(Tok::Assign))
				value = ConstantLiteral();
			if (value.m_Type == SqType::Integer)
				llNext = value.u.i + 1;
			pEnum->NewSlot(m_VM.Intern(strMember), value);
			Accept(Tok::Comma);
		}
		Advance();
		m_VM.GetConstTable()->NewSlot(m_VM.Intern(strName), enumValue);
		m_bStatementClosed = true;
	}

	// The parameter list, "(" to ")": default values are computed by the enclosing function into
	// the registers from defaultsBase on.
	void Parameters(tFunction& fs, tFunction* pOuter, int defaultsBase)
	{
		// this is register 0 of every function.
		AddLocal(fs, "this");
		Expect(Tok::LParen);
		while (m_Token.m_Kind != Tok::RParen)
		{
			// "..." ends the list; vargv is added after the named parameters.
			if (Accept(Tok::Ellipsis))
			{
				fs.m_pProto->m_bVarArgs = true;
				break;
			}
			std::string strParameter = ExpectIdentifier();
			AddLocal(fs, strParameter);
			fs.m_pProto->m_ParameterNames.push_back(strParameter);
			++fs.m_pProto->m_iParameters;
			if (Accept(Tok::Assign))
			{
				// A default's code and registers belong to the enclosing function; the k-th
				// default must land in register defaultsBase + k.
				m_pFunc = pOuter;
				int r = AllocRegister();
				if (r != defaultsBase + fs.m_pProto->m_iDefaults)
					Error("internal: default register");
				tExp value = Expression(false);
				FreeExp(value);
				FreeTo(r);
				// Re-takes r after the value's temporaries are freed, so the default stays there.
				AllocRegister();
				Discharge(value, r);
				m_pFunc = &fs;
				++fs.m_pProto->m_iDefaults;
			}
			else if (fs.m_pProto->m_iDefaults > 0)
				Error("expected '='");
			if (!Accept(Tok::Comma))
				break;
		}
		Expect(Tok::RParen);
		if (fs.m_pProto->m_bVarArgs)
			AddLocal(fs, "vargv");
	}
	// Parameters and body of a function; the closure goes to the register.
	void FunctionBody(const std::string& strName, int target)
	{
		// Default values are computed by the enclosing function when it makes the closure, into
		// the registers after the closure's.
		tFunction* pOuter = m_pFunc;
		// The closure's register must be the top one, so the defaults go right after it.
		int defaultsBase = target + 1;
		if (defaultsBase < pOuter->m_iFreeReg)
			Error("internal: closure register");
		// function name[env](...): the closure is bound to env (this, whatever the caller gives).
		int envRegister = -1;
		// "function f[env](...)": env takes the register after the closure and the defaults shift
		// up one.
		if (Accept(Tok::LBracket))
		{
			envRegister = AllocRegister();
			tExp env = Expression(false);
			FreeExp(env);
			FreeTo(envRegister + 1);
			Discharge(env, envRegister);
			Expect(Tok::RBracket);
			defaultsBase = envRegister + 1;
		}
		tFunction fs;
		StartFunction(fs, strName);
		Parameters(fs, pOuter, defaultsBase);
		Expect(Tok::LBrace);
		while (m_Token.m_Kind != Tok::RBrace)
		{
			if (m_Token.m_Kind == Tok::End)
				Error("expected '}'");
			Statement();
		}
		Advance();
		EmitReturnNull();
		SqValue proto = FinishFunction();
		// The closure is made in the enclosing function, after the body's prototype is finished.
		EmitClosure(proto, target, defaultsBase);
		if (envRegister >= 0)
			Emit(Encode(OP_BINDENV, target, envRegister, 0));
		// Frees the env and default registers, keeping only the closure.
		FreeTo(target + 1);
	}
	// "@(params) expr": the body is one expression whose value is returned.
	void LambdaBody(int target)
	{
		tFunction* pOuter = m_pFunc;
		if (target + 1 < pOuter->m_iFreeReg)
			Error("internal: closure register");
		tFunction fs;
		StartFunction(fs, "@lambda");
		Parameters(fs, pOuter, target + 1);
		tExp e = Expression(false);
		int r = ToAnyRegister(e);
		Emit(Encode(OP_RETURN, r, 1, 0));
		SqValue proto = FinishFunction();
		EmitClosure(proto, target, target + 1);
		FreeTo(target + 1);
	}
	// The defaults, when the function has any, are in the registers from defaultsBase on.
	void EmitClosure(const SqValue& proto, int target, int defaultsBase = -1)
	{
		// The function index is encoded in 16 bits.
		auto& functions = Proto()->m_Functions;
		if (functions.size() >= 0xFFFF)
			Error("too many functions");
		functions.push_back(proto);
		Emit(EncodeBx(OP_CLOSURE, target, static_cast<int>(functions.size() - 1)));
		// The next word says where the defaults are (the closure's next register unless an env sits there).
		Emit(Encode(OP_DATA, defaultsBase < 0 ? target + 1 : defaultsBase, 0, 0));
	}

	// ---------------------------------------------------------------- expressions
	// With bComma the comma operator is allowed (the value is the last one).
	tExp Expression(bool bComma = true)
	{
		// Every expression takes a nesting level, so deeply nested parentheses and operands end in
		// an error.
		tNested nested(*this);
		tExp e = Assignment();
		// m_bCommaAllowed is off inside call arguments, where a comma separates arguments instead.
		while (bComma && m_Token.m_Kind == Tok::Comma && m_bCommaAllowed)
		{
			Advance();
			FreeExp(e);
			FreeTo(ActiveLocals() > m_pFunc->m_iFreeReg ? ActiveLocals() : m_pFunc->m_iFreeReg);
			e = Assignment();
		}
		return e;
	}

	bool IsAssignable(const tExp& e) const
	{
		// Constants, temporaries and literals cannot be assigned to.
		return e.kind == tExp::LOCAL || e.kind == tExp::OUTER || e.kind == tExp::GLOBAL || e.kind == tExp::INDEXED || e.kind == tExp::FIELD;
	}

	// Stores the value register into the place.
	void Store(tExp& place, int value, bool bNewSlot)
	{
		// value is a register; each kind of place needs its own store instruction.
		switch (place.kind)
		{
		case tExp::LOCAL:
			// "<-" creates table slots only; locals and outers exist already.
			if (bNewSlot)
				Error("can't 'create' a local slot");
			if (place.r != value)
				Emit(Encode(OP_MOVE, place.r, value, 0));
			break;
		case tExp::OUTER:
			if (bNewSlot)
				Error("can't 'create' a local slot");
			Emit(Encode(OP_SETOUTER, place.k, value, 0));
			break;
		case tExp::GLOBAL:
			if (bNewSlot)
			{
				int key = AllocRegister();
				Emit(EncodeBx(OP_LOADK, key, place.k));
				Emit(Encode(OP_NEWSLOT, 0, key, value));
				FreeTo(key);
			}
			else
				Emit(EncodeBx(OP_SETVAR, value, place.k));
			break;
		case tExp::INDEXED: Emit(Encode(bNewSlot ? OP_NEWSLOT : OP_SET, place.r, place.k, value)); break;
		case tExp::FIELD:
		{
			// NEWSLOT and SET take the key from a register, so the constant key is loaded into a
			// temporary.
			int key = AllocRegister();
			Emit(EncodeBx(OP_LOADK, key, place.k));
			Emit(Encode(bNewSlot ? OP_NEWSLOT : OP_SET, place.r, key, value));
			FreeTo(key);
			break;
		}
		default: Error("can't assign expression");
		}
	}

	// a = b = c... recurses once per '='.
	tExp AssignedValue()
	{
		tNested nested(*this);
		return Assignment();
	}
	tExp Assignment()
	{
		// The right side goes through AssignedValue, so "a = b = c" groups to the right.
		tExp left = Ternary();
		Tok op = m_Token.m_Kind;
		if (op == Tok::Assign || op == Tok::NewSlot || op == Tok::PlusEq || op == Tok::MinusEq || op == Tok::StarEq || op == Tok::SlashEq ||
			op == Tok::PercentEq)
		{
			if (!IsAssignable(left))
				Error("can't assign expression");
			Advance();
			int value;
			if (op == Tok::NewSlot && (left.kind == tExp::LOCAL || left.kind == tExp::OUTER))
				Error("can't 'create' a local slot");
			if (op == Tok::Assign || op == Tok::NewSlot)
			{
				tExp right = AssignedValue();
				if (left.kind == tExp::LOCAL)
				{
					// Straight into the local.
					FreeExp(right);
					// No temporary: the right side is loaded into the local's register.
					Discharge(right, left.r);
					return left;
				}
				value = ToAnyRegister(right);
			}
			else if (left.kind == tExp::LOCAL && (op == Tok::PlusEq || op == Tok::MinusEq))
			{
				// local += value: straight into the local.
				tExp right = AssignedValue();
				SqOp arith = op == Tok::PlusEq ? OP_ADD : OP_SUB;
				// "x += 1" becomes one ADDK when the constant's index fits 8 bits.
				if (right.kind == tExp::INT || right.kind == tExp::CONST)
				{
					int k = right.kind == tExp::INT ? Constant(SqValue::Int(right.i)) : right.k;
					if (k <= 0xFF)
					{
						Emit(Encode(arith == OP_ADD ? OP_ADDK : OP_SUBK, left.r, left.r, k));
						return left;
					}
				}
				int rr = ToAnyRegister(right);
				Emit(Encode(arith, left.r, left.r, rr));
				FreeExp(right);
				return left;
			}
			else
			{
				// Other compound forms read the current value into a new temporary, combine and
				// store it back.
				tExp current = left;
				int r = AllocRegister();
				Discharge(current, r);
				tExp right = AssignedValue();
				int rr = ToAnyRegister(right);
				SqOp arith = op == Tok::PlusEq ? OP_ADD : op == Tok::MinusEq ? OP_SUB : op == Tok::StarEq ? OP_MUL : op == Tok::SlashEq ? OP_DIV : OP_MOD;
				Emit(Encode(arith, r, r, rr));
				FreeExp(right);
				value = r;
			}
			Store(left, value, op == Tok::NewSlot);
			// The expression's value is the one stored.
			int lowest = left.kind == tExp::INDEXED || left.kind == tExp::FIELD ? left.lowestTemp : -1;
			tExp result;
			result.kind = tExp::TEMP;
			if (lowest >= 0 && lowest < value)
			{
				Emit(Encode(OP_MOVE, lowest, value, 0));
				FreeTo(lowest + 1);
				result.r = lowest;
			}
			else if (value >= ActiveLocals())
			{
				FreeTo(value + 1);
				result.r = value;
			}
			else
			{
				// The value already sits in a local's register, so the result is that local.
				result.kind = tExp::LOCAL;
				result.r = value;
			}
			return result;
		}
		return left;
	}

	tExp Ternary()
	{
		tExp cond = LogicalOr();
		if (m_Token.m_Kind != Tok::Question)
			return cond;
		Advance();
		// Both branches are later written into one target register, which reuses the condition's
		// register: "c ? x : y" with c in 4 tests 4, then loads x or y into 4.
		int r = ToNextRegister(cond);
		size_t jumpElse = EmitJump(OP_JZ, r);
		FreeTo(r);
		tExp yes = Expression(false);
		FreeExp(yes);
		FreeTo(r);
		int target = AllocRegister();
		Discharge(yes, target);
		size_t jumpEnd = EmitJump(OP_JMP, 0);
		Expect(Tok::Colon);
		PatchHere(jumpElse);
		FreeTo(r);
		tExp no = Expression(false);
		FreeExp(no);
		FreeTo(r);
		// Re-takes the target after the false branch's temporaries are freed.
		AllocRegister();
		Discharge(no, target);
		PatchHere(jumpEnd);
		// The true branch lands after the false one's last instruction: a condition must not absorb it.
		Label();
		tExp result;
		result.kind = tExp::TEMP;
		result.r = target;
		return result;
	}

	tExp LogicalOr()
	{
		// The result is the operand that decided it, not a boolean: the left value is kept in r
		// and the jump skips the right side when it is already true.
		tExp left = LogicalAnd();
		while (m_Token.m_Kind == Tok::OrOr)
		{
			Advance();
			int r = ToNextRegister(left);
			size_t jump = EmitJump(OP_JNZ, r);
			tExp right = LogicalAnd();
			FreeExp(right);
			FreeTo(r + 1);
			Discharge(right, r);
			PatchHere(jump);
			left.kind = tExp::TEMP;
			left.r = r;
		}
		return left;
	}
	tExp LogicalAnd()
	{
		tExp left = BitOr();
		// "in" is compiled at this level as an ordinary binary operator when m_bInAllowed.
		while (m_Token.m_Kind == Tok::AndAnd || m_Token.m_Kind == Tok::In)
		{
			if (m_Token.m_Kind == Tok::In)
			{
				if (!m_bInAllowed)
					break;
				Advance();
				left = Binary(left, OP_IN, BitOr());
				continue;
			}
			Advance();
			int r = ToNextRegister(left);
			// For "&&" the right side is skipped when the left is false.
			size_t jump = EmitJump(OP_JZ, r);
			tExp right = BitOr();
			FreeExp(right);
			FreeTo(r + 1);
			Discharge(right, r);
			PatchHere(jump);
			left.kind = tExp::TEMP;
			left.r = r;
		}
		return left;
	}

	// Operators with a constant right-operand form; OP_COUNT means there is none.
	static SqOp ConstantForm(SqOp op)
	{
		switch (op)
		{
		case OP_ADD: return OP_ADDK;
		case OP_SUB: return OP_SUBK;
		case OP_MUL: return OP_MULK;
		case OP_EQ: return OP_EQK;
		case OP_NE: return OP_NEK;
		case OP_LT: return OP_LTK;
		case OP_LE: return OP_LEK;
		case OP_GT: return OP_GTK;
		case OP_GE: return OP_GEK;
		default: return OP_COUNT;
		}
	}

	tExp Binary(tExp& left, SqOp op, tExp right)
	{
		SqOp constantOp = ConstantForm(op);
		// "a + 1" becomes ADDK when the constant's index fits 8 bits; an INT is added to the
		// constant table for this.
		if (constantOp != OP_COUNT && (right.kind == tExp::INT || right.kind == tExp::CONST))
		{
			int k = right.kind == tExp::INT ? Constant(SqValue::Int(right.i)) : right.k;
			if (k <= 0xFF)
			{
				int a = ToAnyRegister(left);
				FreeExp(left);
				int target = AllocRegister();
				Emit(Encode(constantOp, target, a, k));
				tExp e;
				e.kind = tExp::TEMP;
				e.r = target;
				return e;
			}
		}
		int a = ToAnyRegister(left);
		// The left operand must stay put while the right one is computed.
		int b = ToAnyRegister(right);
		// Right is freed before left so the result reuses the lowest register: a in 3 and b in 4
		// give the result in 3.
		FreeExp(right);
		FreeExp(left);
		int target = AllocRegister();
		Emit(Encode(op, target, a, b));
		tExp e;
		e.kind = tExp::TEMP;
		e.r = target;
		return e;
	}

	// The binary operators from the loosest level to the tightest; each level's operands are the
	// next level's expressions, and Unary is below the last.
	struct tBinaryOperator
	{
		Tok m_Token;
		SqOp m_Op;
	};
	// Index 0 binds loosest (|) and 7 tightest (*, /, %); equality binds looser than relational
	// operators.
	static const std::vector<std::vector<tBinaryOperator>>& BinaryLevels()
	{
		static const std::vector<std::vector<tBinaryOperator>> s_Levels = {
			{{Tok::Pipe, OP_BOR}},
			{{Tok::Caret, OP_BXOR}},
			{{Tok::Amp, OP_BAND}},
			{{Tok::EqEq, OP_EQ}, {Tok::NotEq, OP_NE}, {Tok::Compare3, OP_CMP3}},
			{{Tok::Less, OP_LT}, {Tok::LessEq, OP_LE}, {Tok::Greater, OP_GT}, {Tok::GreaterEq, OP_GE}, {Tok::Instanceof, OP_INSTANCEOF}},
			{{Tok::ShiftLeft, OP_SHL}, {Tok::ShiftRight, OP_SHR}, {Tok::UShiftRight, OP_USHR}},
			{{Tok::Plus, OP_ADD}, {Tok::Minus, OP_SUB}},
			{{Tok::Star, OP_MUL}, {Tok::Slash, OP_DIV}, {Tok::Percent, OP_MOD}},
		};
		return s_Levels;
	}
	tExp BinaryLevel(size_t level)
	{
		if (level >= BinaryLevels().size())
			return Unary();
		// Left-associative: "a - b - c" becomes "(a - b) - c".
		tExp left = BinaryLevel(level + 1);
		for (;;)
		{
			const tBinaryOperator* pOperator = nullptr;
			for (const tBinaryOperator& candidate : BinaryLevels()[level])
				if (candidate.m_Token == m_Token.m_Kind)
					pOperator = &candidate;
			if (!pOperator)
				return left;
			Advance();
			left = Binary(left, pOperator->m_Op, BinaryLevel(level + 1));
		}
	}
	tExp BitOr() { return BinaryLevel(0); }

	tExp UnaryOp(SqOp op)
	{
		Advance();
		tExp operand = Operand();
		int a = ToAnyRegister(operand);
		FreeExp(operand);
		int target = AllocRegister();
		Emit(Encode(op, target, a, 0));
		tExp e;
		e.kind = tExp::TEMP;
		e.r = target;
		return e;
	}

	// The operand of a prefix operator, clone or delete: one level deeper.
	tExp Operand()
	{
		tNested nested(*this);
		return Unary();
	}
	tExp Unary()
	{
		tExp e;
		switch (m_Token.m_Kind)
		{
		case Tok::Minus:
			// Minus applied directly to a numeric literal is folded into a constant.
			if (true)
			{
				Advance();
				if (m_Token.m_Kind == Tok::Integer || m_Token.m_Kind == Tok::Float)
				{
					// A negative literal is a constant, including the smallest integer.
					SqValue value = m_Token.m_Kind == Tok::Integer ? SqValue::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(m_Token.m_llInteger)))
																	: SqValue::Float(-m_Token.m_fFloat);
					Advance();
					// The folded literal can still take a postfix ++ or -- check.
					e = Postfix(ConstantExp(value));
					break;
				}
				tExp operand = Operand();
				int a = ToAnyRegister(operand);
				FreeExp(operand);
				int target = AllocRegister();
				Emit(Encode(OP_NEG, target, a, 0));
				e.kind = tExp::TEMP;
				e.r = target;
			}
			break;
		case Tok::Not: e = UnaryOp(OP_NOT); break;
		case Tok::Resume: e = UnaryOp(OP_RESUME); break;
		case Tok::Tilde: e = UnaryOp(OP_BNOT); break;
		case Tok::Typeof: e = UnaryOp(OP_TYPEOF); break;
		case Tok::PlusPlus:
		case Tok::MinusMinus:
		{
			SqOp op = m_Token.m_Kind == Tok::PlusPlus ? OP_ADD : OP_SUB;
			Advance();
			tExp place = Operand();
			if (!IsAssignable(place))
				Error("can't '++' or '--' an expression");
			// Prefix form: the result is the updated value.
			e = IncrementDecrement(place, op, true);
			break;
		}
		default:
		{
			// Consumed here, so only the first primary of a statement sees it.
			bool bStatementHead = m_bDiscardNext;
			m_bDiscardNext = false;
			tExp primary = Primary();
			e = Postfix(primary, bStatementHead);
			break;
		}
		}
		return e;
	}

	tExp IncrementDecrement(tExp& place, SqOp op, bool bPrefix)
	{
		// A local is updated in place with ADDK of +1 or -1, and -- uses ADDK with -1 as well.
		if (place.kind == tExp::LOCAL)
		{
			int one = Constant(SqValue::Int(op == OP_ADD ? 1 : -1));
			tExp e;
			if (bPrefix)
			{
				Emit(Encode(OP_ADDK, place.r, place.r, one));
				e.kind = tExp::LOCAL;
				e.r = place.r;
				return e;
			}
			if (m_bDiscard)
			{
				// Nobody reads the old value (a statement of its own, a loop's increment).
				Emit(Encode(OP_ADDK, place.r, place.r, one));
				e.kind = tExp::LOCAL;
				e.r = place.r;
				return e;
			}
			// Postfix whose value is used: the old value is copied to a temporary first.
			int old = AllocRegister();
			Emit(Encode(OP_MOVE, old, place.r, 0));
			Emit(Encode(OP_ADDK, place.r, place.r, one));
			e.kind = tExp::TEMP;
			e.r = old;
			return e;
		}
		// Other places: read old, load 1, compute, store, then move the result into the place's
		// lowest temporary. "t.n++" with t in 2 uses 3, 4 and 5, then MOVE 2, 3 and frees from 3.
		int lowest = place.kind == tExp::INDEXED || place.kind == tExp::FIELD ? place.lowestTemp : -1;
		tExp current = place;
		int old = AllocRegister();
		Discharge(current, old);
		int one = AllocRegister();
		Emit(EncodeBx(OP_LOADINT, one, 1 + SBX_BIAS));
		int updated = AllocRegister();
		Emit(Encode(op, updated, old, one));
		Store(place, updated, false);
		int resultRegister = bPrefix ? updated : old;
		int target = lowest >= 0 ? lowest : old;
		if (target != resultRegister)
			Emit(Encode(OP_MOVE, target, resultRegister, 0));
		FreeTo(target + 1);
		tExp e;
		e.kind = tExp::TEMP;
		e.r = target;
		return e;
	}

	tExp Postfix(tExp e, bool bStatementHead = false)
	{
		// A ++ or -- at the start of a new line belongs to the next statement, not to this place.
		if ((m_Token.m_Kind == Tok::PlusPlus || m_Token.m_Kind == Tok::MinusMinus) && !m_Token.m_bNewLineBefore && IsAssignable(e))
		{
			SqOp op = m_Token.m_Kind == Tok::PlusPlus ? OP_ADD : OP_SUB;
			Advance();
			// Only a whole statement "x++" drops its value.
			bool bDiscard = bStatementHead && m_Token.m_Kind != Tok::Comma && (m_Token.m_Kind == Tok::Semicolon || m_Token.m_Kind == Tok::RParen ||
																			   m_Token.m_Kind == Tok::RBrace || m_Token.m_Kind == Tok::End ||
																			   m_Token.m_bNewLineBefore);
			bool bSaved = m_bDiscard;
			m_bDiscard = bDiscard;
			tExp result = IncrementDecrement(e, op, false);
			m_bDiscard = bSaved;
			return result;
		}
		return e;
	}

	// The lowest temporary an expression holds, or -1.
	static int LowestTemp(const tExp& e)
	{
		// Used by suffixes and calls to know what they may free.
		if (e.kind == tExp::TEMP)
			return e.r;
		if (e.kind == tExp::INDEXED || e.kind == tExp::FIELD)
			return e.lowestTemp;
		return -1;
	}

	tExp Primary()
	{
		tExp e;
		switch (m_Token.m_Kind)
		{
		case Tok::Integer:
			e = ConstantExp(SqValue::Int(m_Token.m_llInteger));
			Advance();
			break;
		case Tok::Float:
			e = ConstantExp(SqValue::Float(m_Token.m_fFloat));
			Advance();
			break;
		case Tok::String:
			e = ConstantExp(m_VM.Intern(m_Token.m_strText));
			Advance();
			break;
		case Tok::Null: Advance(); e.kind = tExp::NUL; break;
		case Tok::True: Advance(); e.kind = tExp::TRUE_; break;
		case Tok::False: Advance(); e.kind = tExp::FALSE_; break;
		// The current token's line as an integer.
		case Tok::Line: e = ConstantExp(SqValue::Int(m_Token.m_iLine)); Advance(); break;
		case Tok::File: e = ConstantExp(m_VM.Intern(m_strName)); Advance(); break;
		case Tok::This:
			Advance();
			e.kind = tExp::LOCAL;
			// this is always register 0.
			e.r = 0;
			break;
		case Tok::Identifier:
		{
			std::string strName = m_Token.m_strText;
			Advance();
			e = ResolveName(strName);
			break;
		}
		// "::name" reads a slot of the root table.
		case Tok::DoubleColon:
		{
			Advance();
			int r = AllocRegister();
			Emit(Encode(OP_LOADROOT, r, 0, 0));
			e.kind = tExp::FIELD;
			e.r = r;
			e.k = StringConstant(ExpectIdentifier());
			e.lowestTemp = r;
			break;
		}
		case Tok::LParen:
		{
			Advance();
			bool bSaved = m_bCommaAllowed;
			// Parentheses allow the comma operator again, even inside call arguments.
			m_bCommaAllowed = true;
			e = Expression();
			m_bCommaAllowed = bSaved;
			Expect(Tok::RParen);
			// A parenthesised place is a value.
			if (e.kind != tExp::LOCAL && e.kind != tExp::TEMP && IsAssignable(e))
				ToNextRegister(e);
			break;
		}
		case Tok::LBracket:
		{
			Advance();
			int r = AllocRegister();
			Emit(Encode(OP_NEWARRAY, r, 0, 0));
			// Items are appended one by one; a comma or a line break separates them.
			while (m_Token.m_Kind != Tok::RBracket)
			{
				tExp item = Expression(false);
				int v = ToAnyRegister(item);
				Emit(Encode(OP_APPEND, r, v, 0));
				FreeExp(item);
				FreeTo(r + 1);
				if (!Accept(Tok::Comma) && m_Token.m_Kind != Tok::RBracket && !m_Token.m_bNewLineBefore)
					Error("expected ']'");
			}
			Advance();
			e.kind = tExp::TEMP;
			e.r = r;
			break;
		}
		case Tok::LBrace:
		{
			Advance();
			int r = AllocRegister();
			Emit(Encode(OP_NEWTABLE, r, 0, 0));
			TableSlots(r, Tok::RBrace);
			e.kind = tExp::TEMP;
			e.r = r;
			break;
		}
		case Tok::Function:
		{
			Advance();
			int r = AllocRegister();
			// An anonymous function compiles into a fresh top register as FunctionBody requires.
			FunctionBody("@anonymous", r);
			e.kind = tExp::TEMP;
			e.r = r;
			break;
		}
		case Tok::At:
		{
			Advance();
			int r = AllocRegister();
			LambdaBody(r);
			e.kind = tExp::TEMP;
			e.r = r;
			break;
		}
		case Tok::Rawcall:
		{
			// rawcall(function, this, arguments...)
			Advance();
			Expect(Tok::LParen);
			// The function goes in callBase, then this and the arguments follow; iCount counts
			// this plus the arguments, so at least one is needed.
			int callBase = AllocRegister();
			tExp function = Expression(false);
			FreeExp(function);
			FreeTo(callBase + 1);
			Discharge(function, callBase);
			int iCount = 0;
			while (Accept(Tok::Comma))
			{
				tExp argument = Expression(false);
				int expected = m_pFunc->m_iFreeReg;
				FreeExp(argument);
				if (m_pFunc->m_iFreeReg > expected)
					m_pFunc->m_iFreeReg = expected;
				int r = AllocRegister();
				Discharge(argument, r);
				if (++iCount > 250)
					Error("too many arguments");
			}
			Expect(Tok::RParen);
			if (iCount < 1)
				Error("rawcall needs the function and its this");
			// The result replaces the function in callBase.
			Emit(Encode(OP_CALL, callBase, callBase, iCount));
			FreeTo(callBase + 1);
			e.kind = tExp::TEMP;
			e.r = callBase;
			break;
		}
		case Tok::Class:
		{
			Advance();
			int r = AllocRegister();
			ClassExpression(r);
			e.kind = tExp::TEMP;
			e.r = r;
			break;
		}
		case Tok::Base:
		{
			Advance();
			int r = AllocRegister();
			Emit(Encode(OP_GETBASE, r, 0, 0));
			e.kind = tExp::TEMP;
			e.r = r;
			// Marks the value so a method call through it keeps the caller's this.
			e.bBase = true;
			break;
		}
		case Tok::Clone:
		{
			Advance();
			tExp operand = Operand();
			int a = ToAnyRegister(operand);
			FreeExp(operand);
			int target = AllocRegister();
			Emit(Encode(OP_CLONE, target, a, 0));
			e.kind = tExp::TEMP;
			e.r = target;
			// Operand already took the suffixes of its own operand, so these apply to the cloned
			// value.
			return Suffixes(e);
		}
		case Tok::Delete:
		{
			Advance();
			tExp place = Operand();
			// Only slots can be deleted; a bare name is deleted from this, register 0.
			if (place.kind != tExp::INDEXED && place.kind != tExp::FIELD && place.kind != tExp::GLOBAL)
				Error("can't delete an expression");
			int objectRegister, keyRegister;
			int lowest = LowestTemp(place);
			if (place.kind == tExp::GLOBAL)
			{
				objectRegister = 0;
				keyRegister = AllocRegister();
				Emit(EncodeBx(OP_LOADK, keyRegister, place.k));
			}
			else if (place.kind == tExp::FIELD)
			{
				objectRegister = place.r;
				keyRegister = AllocRegister();
				Emit(EncodeBx(OP_LOADK, keyRegister, place.k));
			}
			else
			{
				objectRegister = place.r;
				keyRegister = place.k;
			}
			// The result goes in the place's lowest temporary or the key register, unless that
			// register belongs to a local.
			int target = lowest >= 0 ? lowest : keyRegister;
			if (target < ActiveLocals())
				target = AllocRegister();
			Emit(Encode(OP_DELETE, target, objectRegister, keyRegister));
			FreeTo(target + 1);
			e.kind = tExp::TEMP;
			e.r = target;
			return e;
		}
		default:
			Error(std::string("expression expected, got '") + SqLexer::Describe(m_Token.m_Kind) + "'");
		}
		return Suffixes(e);
	}

	// Used for table literals and for attribute tables. Slots are "function name(...)", "[expr] =
	// value", "\"key\": value" or "name = value", with commas optional.
	void TableSlots(int r, Tok closing)
	{
		while (m_Token.m_Kind != closing)
		{
			int key = AllocRegister();
			if (m_Token.m_Kind == Tok::Function)
			{
				Advance();
				std::string strName = ExpectIdentifier();
				Emit(EncodeBx(OP_LOADK, key, StringConstant(strName)));
				int value = AllocRegister();
				FunctionBody(strName, value);
				Emit(Encode(OP_NEWSLOT, r, key, value));
			}
			else
			{
				if (Accept(Tok::LBracket))
				{
					tExp k = Expression(false);
					FreeExp(k);
					FreeTo(key + 1);
					Discharge(k, key);
					Expect(Tok::RBracket);
					Expect(Tok::Assign);
				}
				else if (m_Token.m_Kind == Tok::String)
				{
					// JSON style: "key": value.
					Emit(EncodeBx(OP_LOADK, key, StringConstant(m_Token.m_strText)));
					Advance();
					Expect(Tok::Colon);
				}
				else
				{
					Emit(EncodeBx(OP_LOADK, key, StringConstant(ExpectIdentifier())));
					Expect(Tok::Assign);
				}
				tExp value = Expression(false);
				int v = ToAnyRegister(value);
				Emit(Encode(OP_NEWSLOT, r, key, v));
				FreeExp(value);
			}
			// The key and value registers are freed after each slot.
			FreeTo(key);
			Accept(Tok::Comma);
		}
		Advance();
	}

	tExp Suffixes(tExp e)
	{
		for (;;)
		{
			switch (m_Token.m_Kind)
			{
			case Tok::Dot:
			{
				Advance();
				// "constructor" is a keyword, so it is accepted here as a member name.
				std::string strMember = Accept(Tok::Constructor) ? std::string("constructor") : ExpectIdentifier();
				int lowest = LowestTemp(e);
				// The base mark is kept only when the object is a fresh temporary from base, so
				// "base.f()" runs f on the caller's this.
				bool bBase = e.bBase && e.kind == tExp::TEMP;
				int r = ToAnyRegister(e);
				if (lowest < 0 && e.kind == tExp::TEMP)
					lowest = r;
				e.bBase = bBase;
				e.kind = tExp::FIELD;
				e.r = r;
				e.k = StringConstant(strMember);
				e.lowestTemp = lowest;
				break;
			}
			case Tok::LBracket:
			{
				// A '[' or '(' at the start of a line begins a new statement rather than indexing
				// or calling.
				if (m_Token.m_bNewLineBefore)
					return e;
				Advance();
				int lowest = LowestTemp(e);
				int r = ToAnyRegister(e);
				if (lowest < 0 && e.kind == tExp::TEMP)
					lowest = r;
				tExp key = Expression();
				int k = ToAnyRegister(key);
				if (lowest < 0 && key.kind == tExp::TEMP)
					lowest = k;
				Expect(Tok::RBracket);
				e.kind = tExp::INDEXED;
				e.r = r;
				e.k = k;
				e.lowestTemp = lowest;
				break;
			}
			case Tok::LParen:
			{
				if (m_Token.m_bNewLineBefore)
					return e;
				Advance();
				e = Call(e);
				// Slots are set with OP_SET on the call's result; entries are separated by commas
				// or semicolons.
				if (m_Token.m_Kind == Tok::LBrace && !m_Token.m_bNewLineBefore)
				{
					// f() { a = 1, b = 2 }: the slots are set on the call's result.
					Advance();
					int object = e.r;
					while (m_Token.m_Kind != Tok::RBrace)
					{
						int key = AllocRegister();
						Emit(EncodeBx(OP_LOADK, key, StringConstant(ExpectIdentifier())));
						Expect(Tok::Assign);
						tExp value = Expression(false);
						int v = ToAnyRegister(value);
						Emit(Encode(OP_SET, object, key, v));
						FreeExp(value);
						FreeTo(key);
						if (!Accept(Tok::Comma))
							Accept(Tok::Semicolon);
					}
					Advance();
				}
				break;
			}
			default: return e;
			}
		}
	}

	tExp Call(tExp& callee)
	{
		int lowest = LowestTemp(callee);
		// The function and later the result go in base, this in base + 1, the arguments after. For
		// "obj.f(x)" with obj local 2 and free mark 5: this gets MOVE 6, 2, x goes to 7, GETK 5, 6
		// and CALL 5, 5, 2.
		int base = AllocRegister();
		int thisRegister = AllocRegister();
		// The called function is read or looked up after the arguments; what it is looked up in
		// (obj of obj.f, obj[k]) and a local key are taken now, the object into this (where the
		// lookup reads it) and the key into the function's register, free until the lookup.
		tExp lookup = callee;
		bool bIndexed = callee.kind == tExp::FIELD || callee.kind == tExp::INDEXED;
		if (bIndexed && !callee.bBase)
		{
			// obj.f(...): this is obj.
			Emit(Encode(OP_MOVE, thisRegister, callee.r, 0));
			lookup.r = thisRegister;
		}
		else
			// f(...) and base.f(...): the caller's this (the base class's method runs on this object).
			Emit(Encode(OP_MOVE, thisRegister, 0, 0));
		// A key held in a local is copied into base before the arguments run, so the lookup uses
		// its value from before them.
		if (callee.kind == tExp::INDEXED && callee.k < ActiveLocals())
		{
			Emit(Encode(OP_MOVE, base, callee.k, 0));
			lookup.k = base;
		}
		// A failed lookup names the line the call starts on.
		int iCallLine = m_PreviousLine;
		// Starts at 1 for this.
		int iCount = 1;
		bool bSaved = m_bCommaAllowed;
		m_bCommaAllowed = false;
		while (m_Token.m_Kind != Tok::RParen)
		{
			tExp argument = Expression(false);
			// The argument's temporaries are released so its value lands in the next register
			// after the previous argument.
			int expected = m_pFunc->m_iFreeReg;
			FreeExp(argument);
			if (m_pFunc->m_iFreeReg > expected)
				m_pFunc->m_iFreeReg = expected;
			int r = AllocRegister();
			Discharge(argument, r);
			if (++iCount > 250)
				Error("too many arguments");
			if (!Accept(Tok::Comma))
				break;
		}
		m_bCommaAllowed = bSaved;
		Expect(Tok::RParen);
		int iEndLine = m_PreviousLine;
		// The lookup instruction is emitted under the call's first line and the call under its
		// last.
		m_PreviousLine = iCallLine;
		Discharge(lookup, base);
		m_PreviousLine = iEndLine;
		Emit(Encode(OP_CALL, base, base, iCount));
		tExp e;
		e.kind = tExp::TEMP;
		// The result moves down into the callee's lowest temporary so those registers are freed.
		if (lowest >= 0 && lowest < base)
		{
			Emit(Encode(OP_MOVE, lowest, base, 0));
			FreeTo(lowest + 1);
			e.r = lowest;
		}
		else
		{
			FreeTo(base + 1);
			e.r = base;
		}
		return e;
	}

	// Used to intern strings and to reach the constant table.
	SqVM& m_VM;
	SqLexer m_Lexer;
	SqToken m_Token;
	std::string m_strName;
	tFunction* m_pFunc = nullptr;
	int m_PreviousLine = 1;
	// Current nesting level, checked by Nest against MAX_NESTING.
	int m_iNesting = 0;
	bool m_bStatementClosed = false;
	// Set for the body of a do loop: its while ends the body's statement.
	bool m_bWhileEndsStatement = false;
	// Off inside call arguments, on again inside parentheses.
	bool m_bCommaAllowed = true;
	// Lets LogicalAnd treat "in" as an operator.
	bool m_bInAllowed = true;
	// try blocks open in the function being compiled.
	int m_iTraps = 0;
	// The expression being compiled is a statement's whole (its value is dropped).
	bool m_bDiscardNext = false;
	// Set by Postfix around IncrementDecrement: the postfix value is not needed.
	bool m_bDiscard = false;
};

}

// On success proto holds the main function's prototype; on failure strError gets "name:line:
// message" and the optional pointers receive line and column. Only compile errors are caught here.
bool CompileSource(SqVM& vm, const std::string& strSource, const std::string& strName, SqValue& proto, std::string& strError, int* pLine,
	int* pColumn)
{
	try
	{
		CCompiler compiler(vm, strSource, strName);
		proto = compiler.CompileMain();
		return true;
	}
	catch (const tCompileError& error)
	{
		strError = strName + ":" + std::to_string(error.m_iLine) + ": " + error.m_strMessage;
		if (pLine)
			*pLine = error.m_iLine;
		if (pColumn)
			*pColumn = error.m_iColumn;
		return false;
	}
}

}
