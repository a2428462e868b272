// The regexp class: patterns compiled to a small backtracking program that runs with an explicit
// stack and a step budget, so no pattern or text can overflow the C stack or run forever.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Squirrel/SqStdLib.h"

namespace Squirrel {

namespace {

// Opcodes of the compiled program, which Run executes with pc as the index of the next
// instruction. RX_SPLIT and RX_JMP hold absolute program indexes in m_iX and m_iY, and Quantify
// shifts those indexes when it copies an atom.
enum eOp : uint8_t
{
	RX_CHAR,     // one byte
	RX_ANY,
	RX_CLASS,    // a set of 256 bits
	RX_SPLIT,    // try x first, then y
	RX_JMP,
	RX_SAVE,     // capture slot x
	// Matches only at offset 0 of the text, not at the search's start offset or after a newline;
	// RX_EOL likewise matches only at the text's end.
	RX_BOL,
	RX_EOL,
	RX_WORD,     // word boundary (x: 1 for \b, 0 for \B)
	RX_MATCH,
};

// One program step: m_Char is the byte for RX_CHAR, m_iX is the first target, the slot or the
// boundary flag, m_iY is RX_SPLIT's second target, and m_uiClass indexes m_Classes. Brace
// initializers fill m_Op, m_Char, m_iX and m_iY in that order, so {RX_SAVE, 0, 3} saves into slot
// 3.
struct tInstruction
{
	eOp m_Op;
	uint8_t m_Char = 0;
	int m_iX = 0;
	int m_iY = 0;
	uint32_t m_uiClass = 0;
};

class CRegex
{
public:
	// The limits are the program length in instructions, the steps for one whole Search over all
	// start offsets, and the nesting of groups, which Alternation checks.
	static constexpr size_t MAX_PROGRAM = 20000;
	static constexpr size_t MAX_STEPS = 2000000;
	static constexpr int MAX_DEPTH = 100;

	// Parses the pattern by recursive descent (Alternation, Sequence, Repeat, Atom) while emitting
	// code, between saves of slots 0 and 1, so group 0 is the whole match. Each parse error is
	// thrown as a string and returned through strError with false. It appends to m_Program and
	// m_Classes without clearing them, so each CRegex is compiled once, as the constructor does.
	bool Compile(const std::string& strPattern, std::string& strError)
	{
		m_strPattern = strPattern;
		m_Pos = 0;
		m_iGroups = 1;
		try
		{
			Emit({RX_SAVE, 0, 0});
			Alternation(0);
			// Alternation consumes each '|' and stops only at the end of the pattern or at a ')',
			// so any text left over here is an unmatched ')'.
			if (m_Pos < m_strPattern.size())
				throw std::string("unexpected ')'");
			Emit({RX_SAVE, 0, 1});
			Emit({RX_MATCH});
		}
		catch (const std::string& strMessage)
		{
			strError = strMessage;
			return false;
		}
		return true;
	}

	// The first match starting at or after from; captures hold begin and end pairs (-1 when unset).
	// A budget overrun returns false with bOverrun.
	bool Search(const std::string& strText, size_t from, bool bWhole, std::vector<int64_t>& captures, bool& bOverrun) const
	{
		bOverrun = false;
		size_t steps = 0;
		// Tries each start offset in turn, up to and including the end of the text, so an empty
		// match there is found. steps is shared by all tries, so the budget covers the whole
		// search, not each offset.
		for (size_t start = from; start <= strText.size(); ++start)
		{
			if (Run(strText, start, bWhole, captures, steps, bOverrun))
				return true;
			if (bOverrun || bWhole)
				return false;
		}
		return false;
	}

	int Groups() const { return m_iGroups; }

private:
	size_t Emit(const tInstruction& instruction)
	{
		if (m_Program.size() >= MAX_PROGRAM)
			throw std::string("expression too big");
		m_Program.push_back(instruction);
		return m_Program.size() - 1;
	}
	int Peek() const { return m_Pos < m_strPattern.size() ? static_cast<unsigned char>(m_strPattern[m_Pos]) : -1; }

	// Compiles the branches between '|' signs. For 'a|b|c' emitted from index 1: 1 SPLIT 2,4; 2
	// 'a'; 3 JMP 9; 4 SPLIT 5,7; 5 'b'; 6 JMP 9; 7 JMP 8; 8 'c'. A single branch keeps only its
	// placeholder, which is a jump to the next instruction.
	void Alternation(int iDepth)
	{
		if (iDepth > MAX_DEPTH)
			throw std::string("expression nested too deep");
		// Each branch starts with a jump to itself; a '|' after it makes that a SPLIT to the
		// branch or the next one, and the branch ends jumping past the rest.
		size_t placeholder = Emit({RX_JMP, 0, static_cast<int>(m_Program.size() + 1)});
		Sequence(iDepth);
		std::vector<size_t> jumps;
		while (Peek() == '|')
		{
			++m_Pos;
			jumps.push_back(Emit({RX_JMP}));
			m_Program[placeholder] = {RX_SPLIT, 0, static_cast<int>(placeholder + 1), static_cast<int>(m_Program.size())};
			placeholder = Emit({RX_JMP, 0, static_cast<int>(m_Program.size() + 1)});
			Sequence(iDepth);
		}
		// The end jumps of every branch but the last are patched only here, once the index past
		// the last branch is known.
		for (size_t jump : jumps)
			m_Program[jump].m_iX = static_cast<int>(m_Program.size());
	}

	void Sequence(int iDepth)
	{
		while (Peek() >= 0 && Peek() != '|' && Peek() != ')')
			Repeat(iDepth);
	}

	// Compiles one atom and an optional quantifier after it. The atom's code is the range [start,
	// end) just emitted, and Quantify replaces it with copies. A second quantifier, as in 'a**',
	// reaches Atom as an atom and is refused with "nothing to repeat".
	void Repeat(int iDepth)
	{
		size_t start = m_Program.size();
		Atom(iDepth);
		size_t end = m_Program.size();
		int c = Peek();
		if (c == '*' || c == '+' || c == '?')
		{
			++m_Pos;
			int iMin = c == '+' ? 1 : 0, iMax = c == '?' ? 1 : -1;
			Quantify(start, end, iMin, iMax);
		}
		else if (c == '{')
		{
			++m_Pos;
			int iMin = Number(), iMax = iMin;
			if (Peek() == ',')
			{
				++m_Pos;
				iMax = Peek() == '}' ? -1 : Number();
			}
			if (Peek() != '}')
				throw std::string("expected '}'");
			++m_Pos;
			if (iMax >= 0 && iMax < iMin)
				throw std::string("invalid range");
			Quantify(start, end, iMin, iMax);
		}
	}

	// Reads decimal digits at the cursor and needs at least one. The value is checked after each
	// digit, so it stays at most 1000 and cannot overflow.
	int Number()
	{
		if (!std::isdigit(Peek()))
			throw std::string("number expected");
		int n = 0;
		while (std::isdigit(Peek()))
		{
			n = n * 10 + (Peek() - '0');
			if (n > 1000)
				throw std::string("repetition too large");
			++m_Pos;
		}
		return n;
	}

	// The atom at [start, end) repeated from iMin to iMax times (-1: no limit), greedily.
	void Quantify(size_t start, size_t end, int iMin, int iMax)
	{
		// Cuts the atom out and re-emits it iMin times, then adds either a loop or iMax - iMin
		// optional copies. For 'x{2,4}' with x one instruction at s: s x; s+1 x; s+2 SPLIT
		// s+3,s+6; s+3 x; s+4 SPLIT s+5,s+6; s+5 x. Each copy shifts its SPLIT and JMP targets by
		// its new place minus start. With iMin and iMax both 0 the atom disappears.
		std::vector<tInstruction> atom(m_Program.begin() + static_cast<long>(start), m_Program.begin() + static_cast<long>(end));
		m_Program.resize(start);
		auto copy = [&]() {
			size_t at = m_Program.size();
			for (tInstruction instruction : atom)
			{
				if (instruction.m_Op == RX_SPLIT || instruction.m_Op == RX_JMP)
				{
					instruction.m_iX += static_cast<int>(at) - static_cast<int>(start);
					if (instruction.m_Op == RX_SPLIT)
						instruction.m_iY += static_cast<int>(at) - static_cast<int>(start);
				}
				Emit(instruction);
			}
		};
		for (int i = 0; i < iMin; ++i)
			copy();
		if (iMax < 0)
		{
			// L: SPLIT body, out; body; JMP L
			size_t split = Emit({RX_SPLIT});
			m_Program[split].m_iX = static_cast<int>(split + 1);
			copy();
			Emit({RX_JMP, 0, static_cast<int>(split)});
			m_Program[split].m_iY = static_cast<int>(m_Program.size());
			return;
		}
		std::vector<size_t> splits;
		for (int i = iMin; i < iMax; ++i)
		{
			size_t split = Emit({RX_SPLIT});
			m_Program[split].m_iX = static_cast<int>(split + 1);
			splits.push_back(split);
			copy();
		}
		for (size_t split : splits)
			m_Program[split].m_iY = static_cast<int>(m_Program.size());
	}

	// The predefined classes by their letter; false for another letter.
	static bool PredefinedClass(int c, uint32_t* pBits)
	{
		// Sets bits in pBits, eight 32-bit words where byte b is bit b%32 of word b/32, without
		// clearing them, so inside brackets several classes and ranges combine as a union. Each
		// test runs over 0-255 through the <cctype> functions, so the sets follow the current C
		// locale.
		auto set = [&](auto test, bool bNegate) {
			for (int b = 0; b < 256; ++b)
				if (test(b) != bNegate)
					pBits[b / 32] |= 1u << (b % 32);
		};
		switch (c)
		{
		case 'a': set([](int b) { return std::isalpha(b) != 0; }, false); return true;
		case 'A': set([](int b) { return std::isalpha(b) != 0; }, true); return true;
		case 'w': set([](int b) { return std::isalnum(b) != 0 || b == '_'; }, false); return true;
		case 'W': set([](int b) { return std::isalnum(b) != 0 || b == '_'; }, true); return true;
		case 's': set([](int b) { return std::isspace(b) != 0; }, false); return true;
		case 'S': set([](int b) { return std::isspace(b) != 0; }, true); return true;
		case 'd': set([](int b) { return std::isdigit(b) != 0; }, false); return true;
		case 'D': set([](int b) { return std::isdigit(b) != 0; }, true); return true;
		case 'x': set([](int b) { return std::isxdigit(b) != 0; }, false); return true;
		case 'X': set([](int b) { return std::isxdigit(b) != 0; }, true); return true;
		case 'c': set([](int b) { return std::iscntrl(b) != 0; }, false); return true;
		case 'C': set([](int b) { return std::iscntrl(b) != 0; }, true); return true;
		case 'p': set([](int b) { return std::ispunct(b) != 0; }, false); return true;
		case 'P': set([](int b) { return std::ispunct(b) != 0; }, true); return true;
		case 'l': set([](int b) { return std::islower(b) != 0; }, false); return true;
		case 'u': set([](int b) { return std::isupper(b) != 0; }, false); return true;
		default: return false;
		}
	}
	static int EscapedChar(int c)
	{
		switch (c)
		{
		case 't': return '\t';
		case 'n': return '\n';
		case 'r': return '\r';
		case 'f': return '\f';
		default: return c;
		}
	}

	void EmitClass(const uint32_t* pBits)
	{
		tInstruction instruction{RX_CLASS};
		instruction.m_uiClass = static_cast<uint32_t>(m_Classes.size());
		m_Classes.emplace_back(pBits, pBits + 8);
		Emit(instruction);
	}

	void Atom(int iDepth)
	{
		int c = Peek();
		++m_Pos;
		switch (c)
		{
		case '(':
		{
			bool bCapture = true;
			if (Peek() == '?')
			{
				if (m_Pos + 1 >= m_strPattern.size() || m_strPattern[m_Pos + 1] != ':')
					throw std::string("expected ':'");
				m_Pos += 2;
				bCapture = false;
			}
			// Groups are numbered in the order of their '(' from 1; slot 2n holds a group's begin
			// and slot 2n+1 its end. '(?:' takes no number and no slots.
			int iGroup = bCapture ? m_iGroups++ : 0;
			// m_iGroups also counts group 0, so at most 99 capturing groups are allowed.
			if (m_iGroups > 100)
				throw std::string("too many groups");
			if (bCapture)
				Emit({RX_SAVE, 0, iGroup * 2});
			Alternation(iDepth + 1);
			if (Peek() != ')')
				throw std::string("expected ')'");
			++m_Pos;
			if (bCapture)
				Emit({RX_SAVE, 0, iGroup * 2 + 1});
			return;
		}
		case '.': Emit({RX_ANY}); return;
		case '^': Emit({RX_BOL}); return;
		case '$': Emit({RX_EOL}); return;
		case '[':
		{
			uint32_t bits[8] = {};
			bool bNegate = Peek() == '^';
			if (bNegate)
				++m_Pos;
			// bFirst lets a ']' right after '[' or '[^' be a literal member instead of closing the
			// set.
			bool bFirst = true;
			while (Peek() >= 0 && (Peek() != ']' || bFirst))
			{
				bFirst = false;
				int from = Peek();
				++m_Pos;
				if (from == '\\')
				{
					if (Peek() < 0)
						throw std::string("unfinished class");
					int e = Peek();
					++m_Pos;
					if (PredefinedClass(e, bits))
						continue;
					from = EscapedChar(e);
				}
				int to = from;
				// A '-' forms a range unless it is the last byte before ']', so '[a-]' holds both
				// 'a' and '-'.
				if (Peek() == '-' && m_Pos + 1 < m_strPattern.size() && m_strPattern[m_Pos + 1] != ']')
				{
					++m_Pos;
					to = Peek();
					++m_Pos;
					if (to == '\\')
					{
						if (Peek() < 0)
							throw std::string("unfinished class");
						to = EscapedChar(Peek());
						++m_Pos;
					}
					if (to < from)
						throw std::string("invalid range");
				}
				for (int b = from; b <= to; ++b)
					bits[b / 32] |= 1u << (b % 32);
			}
			if (Peek() != ']')
				throw std::string("expected ']'");
			++m_Pos;
			// Negation flips all 256 bits after the members are set, so '[^a]' matches every other
			// byte, newline included.
			if (bNegate)
				for (uint32_t& word : bits)
					word = ~word;
			EmitClass(bits);
			return;
		}
		case '\\':
		{
			if (Peek() < 0)
				throw std::string("unfinished escape");
			int e = Peek();
			++m_Pos;
			uint32_t bits[8] = {};
			if (e == 'b' || e == 'B')
			{
				Emit({RX_WORD, 0, e == 'b' ? 1 : 0});
				return;
			}
			if (PredefinedClass(e, bits))
			{
				EmitClass(bits);
				return;
			}
			Emit({RX_CHAR, static_cast<uint8_t>(EscapedChar(e))});
			return;
		}
		case '*':
		case '+':
		case '?':
		case '{': throw std::string("nothing to repeat");
		case -1: throw std::string("unexpected end");
		default: Emit({RX_CHAR, static_cast<uint8_t>(c)}); return;
		}
	}

	static bool IsWord(const std::string& strText, size_t at)
	{
		return at < strText.size() && (std::isalnum(static_cast<unsigned char>(strText[at])) || strText[at] == '_');
	}

	// Runs the program from one start offset as a backtracking machine. A SPLIT pushes its second
	// target with the current text position and continues with the first. A SAVE pushes the slot's
	// old value before writing the slot. On failure the stack is popped: save entries are undone,
	// and the first choice point found resumes. The first RX_MATCH reached wins, which makes
	// quantifiers greedy and alternation ordered.
	bool Run(const std::string& strText, size_t start, bool bWhole, std::vector<int64_t>& captures, size_t& steps, bool& bOverrun) const
	{
		struct tThread
		{
			size_t m_Pc;
			size_t m_Sp;
			// A capture slot to restore when this backtrack point is taken (-1: none).
			int m_iSlot;
			int64_t m_llOld;
		};
		// Every slot starts at -1, so a group that took no part in the match reports begin and end
		// as -1.
		std::vector<int64_t> slots(static_cast<size_t>(m_iGroups) * 2, -1);
		// Up to a million backtrack points: they count against the memory limit.
		SqList<tThread> stack;
		size_t pc = 0, sp = start;
		for (;;)
		{
			if (++steps > MAX_STEPS)
			{
				bOverrun = true;
				return false;
			}
			const tInstruction& instruction = m_Program[pc];
			bool bFail = false;
			switch (instruction.m_Op)
			{
			case RX_CHAR:
				if (sp < strText.size() && static_cast<uint8_t>(strText[sp]) == instruction.m_Char)
				{
					++sp;
					++pc;
				}
				else
					bFail = true;
				break;
			case RX_ANY:
				if (sp < strText.size())
				{
					++sp;
					++pc;
				}
				else
					bFail = true;
				break;
			case RX_CLASS:
			{
				const std::vector<uint32_t>& bits = m_Classes[instruction.m_uiClass];
				unsigned b = sp < strText.size() ? static_cast<uint8_t>(strText[sp]) : 0;
				if (sp < strText.size() && (bits[b / 32] >> (b % 32)) & 1u)
				{
					++sp;
					++pc;
				}
				else
					bFail = true;
				break;
			}
			case RX_SPLIT:
				if (stack.size() > 1000000)
				{
					bOverrun = true;
					return false;
				}
				stack.push_back({static_cast<size_t>(instruction.m_iY), sp, -1, 0});
				pc = static_cast<size_t>(instruction.m_iX);
				break;
			case RX_JMP: pc = static_cast<size_t>(instruction.m_iX); break;
			case RX_SAVE:
			{
				size_t slot = static_cast<size_t>(instruction.m_iX);
				stack.push_back({SIZE_MAX, 0, static_cast<int>(slot), slots[slot]});
				slots[slot] = static_cast<int64_t>(sp);
				++pc;
				break;
			}
			case RX_BOL:
				if (sp == 0)
					++pc;
				else
					bFail = true;
				break;
			case RX_EOL:
				if (sp == strText.size())
					++pc;
				else
					bFail = true;
				break;
			case RX_WORD:
			{
				// A boundary lies between a word byte and a non-word byte, with the text's edges
				// counting as non-word. In 'ab c' the boundaries are at positions 0, 2, 3 and 4.
				bool bBoundary = (sp > 0 && IsWord(strText, sp - 1)) != IsWord(strText, sp);
				if (bBoundary == (instruction.m_iX == 1))
					++pc;
				else
					bFail = true;
				break;
			}
			case RX_MATCH:
				// For match with 'a|ab' on 'ab', the first branch arrives here at 1 and fails
				// because it is not at the end; backtracking then tries 'ab'.
				if (!bWhole || sp == strText.size())
				{
					captures = slots;
					return true;
				}
				bFail = true;
				break;
			}
			if (!bFail)
				continue;
			// Back to the latest choice, undoing captures made since.
			for (;;)
			{
				if (stack.empty())
					return false;
				// Entries come off in the reverse order of their pushes, so saves made after a
				// choice point are undone before that choice resumes.
				tThread thread = stack.back();
				stack.pop_back();
				if (thread.m_iSlot >= 0)
				{
					slots[static_cast<size_t>(thread.m_iSlot)] = thread.m_llOld;
					continue;
				}
				pc = thread.m_Pc;
				sp = thread.m_Sp;
				break;
			}
		}
	}

	std::string m_strPattern;
	size_t m_Pos = 0;
	int m_iGroups = 1;
	std::vector<tInstruction> m_Program;
	std::vector<std::vector<uint32_t>> m_Classes;
};

const char g_RegexTag = 0;

void ReleaseRegex(void* p)
{
	delete static_cast<CRegex*>(p);
}

// By the release hook: an instance of a class derived from regexp may hold another host's object.
CRegex* RegexOf(SqVM& vm, const SqValue& self)
{
	if (self.m_Type != SqType::Instance || !self.As<SqInstance>()->m_pUser || self.As<SqInstance>()->m_pfnRelease != ReleaseRegex)
	{
		vm.Fail("the object is not a regexp");
		return nullptr;
	}
	return static_cast<CRegex*>(self.As<SqInstance>()->m_pUser);
}

// Builds the {begin, end} table that scripts get for a match or a group, in byte offsets into the
// text; end is one past the last byte.
SqValue Range(SqVM& vm, int64_t llBegin, int64_t llEnd)
{
	SqTable* pRange = new SqTable();
	SqValue range(pRange);
	pRange->NewSlot(vm.Intern("begin"), SqValue::Int(llBegin));
	pRange->NewSlot(vm.Intern("end"), SqValue::Int(llEnd));
	return range;
}

}

// Creates the regexp class and binds it to the global 'regexp'. regexp(pattern) compiles once;
// match, search and capture then run the program, and subexpcount reports the group count.
void RegisterRegexpLib(SqVM& vm)
{
	SqClass* pClass = new SqClass();
	SqValue cls(pClass);
	pClass->m_pTypeTag = &g_RegexTag;
	auto add = [&](const char* szName, SqNativeFunction function) {
		vm.AddClassMember(cls, vm.Intern(szName), SqValue(new SqNativeClosure(szName, std::move(function))), false, nullptr);
	};
	// pArgs[0] is the instance under construction, and its m_pUser must still be empty, so calling
	// the constructor again on a live regexp is refused instead of replacing it. The unique_ptr
	// frees the regex when compilation fails.
	add("constructor", [](SqVM& v, const SqValue* pArgs, int iCount, SqValue&) {
		if (iCount < 2 || pArgs[1].m_Type != SqType::String)
			return v.Fail("regexp needs a pattern string");
		if (pArgs[0].m_Type != SqType::Instance || pArgs[0].As<SqInstance>()->m_pUser)
			return v.Fail("the object is not a new instance");
		std::unique_ptr<CRegex> pRegex(new CRegex());
		std::string strError;
		if (!pRegex->Compile(pArgs[1].As<SqString>()->m_strText, strError))
			return v.Fail(strError);
		SqInstance* pInstance = pArgs[0].As<SqInstance>();
		pInstance->m_pUser = pRegex.release();
		pInstance->m_pfnRelease = ReleaseRegex;
		return true;
	});
	// A search of the text from the start argument: false (failed) when the arguments are not
	// right or the search runs out of steps.
	auto search = [](SqVM& v, const SqValue* pArgs, int iCount, std::vector<int64_t>& captures, bool& bMatch) {
		CRegex* pRegex = RegexOf(v, pArgs[0]);
		if (!pRegex)
			return false;
		if (iCount < 2 || pArgs[1].m_Type != SqType::String)
			return v.Fail("a string is expected");
		const std::string& strText = pArgs[1].As<SqString>()->m_strText;
		size_t start = 0;
		if (iCount > 2)
		{
			if (pArgs[2].m_Type != SqType::Integer || pArgs[2].u.i < 0 || static_cast<uint64_t>(pArgs[2].u.i) > strText.size())
				return v.Fail("invalid start index");
			start = static_cast<size_t>(pArgs[2].u.i);
		}
		bool bOverrun;
		bMatch = pRegex->Search(strText, start, false, captures, bOverrun);
		return !bOverrun || v.Fail("the expression takes too long on this text");
	};
	add("match", [](SqVM& v, const SqValue* pArgs, int iCount, SqValue& result) {
		CRegex* pRegex = RegexOf(v, pArgs[0]);
		if (!pRegex)
			return false;
		if (iCount < 2 || pArgs[1].m_Type != SqType::String)
			return v.Fail("a string is expected");
		std::vector<int64_t> captures;
		bool bOverrun;
		// A whole match is anchored at 0 and must end at the text's end, so 'b' does not match
		// 'ab' but 'a|ab' does.
		bool bMatch = pRegex->Search(pArgs[1].As<SqString>()->m_strText, 0, true, captures, bOverrun);
		if (bOverrun)
			return v.Fail("the expression takes too long on this text");
		result = SqValue::Bool(bMatch);
		return true;
	});
	add("search", [search](SqVM& v, const SqValue* pArgs, int iCount, SqValue& result) {
		std::vector<int64_t> captures;
		bool bMatch = false;
		if (!search(v, pArgs, iCount, captures, bMatch))
			return false;
		result = bMatch ? Range(v, captures[0], captures[1]) : SqValue();
		return true;
	});
	add("capture", [search](SqVM& v, const SqValue* pArgs, int iCount, SqValue& result) {
		std::vector<int64_t> captures;
		bool bMatch = false;
		if (!search(v, pArgs, iCount, captures, bMatch))
			return false;
		if (!bMatch)
		{
			result = SqValue();
			return true;
		}
		SqArray* pArray = new SqArray();
		result = SqValue(pArray);
		// Produces one range per group, group 0 first; a group that took no part gives begin and
		// end -1.
		for (size_t i = 0; i + 1 < captures.size(); i += 2)
			pArray->m_Values.push_back(Range(v, captures[i], captures[i + 1]));
		return true;
	});
	add("subexpcount", [](SqVM& v, const SqValue* pArgs, int, SqValue& result) {
		CRegex* pRegex = RegexOf(v, pArgs[0]);
		if (!pRegex)
			return false;
		// Group 0 is counted too, so regexp("(a)(b)") gives 3.
		result = SqValue::Int(pRegex->Groups());
		return true;
	});
	vm.SetGlobal("regexp", cls);
}

}
