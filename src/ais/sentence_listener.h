#pragma once
// What the sentence assembler tells of each sentence it takes in.

namespace bv {

// Told of every sentence that has passed its checks (the "!", the checksum
// and the field layout), fragments one by one as they arrive: text holds the
// sentence as received up to its checksum digits, without the line end.
class SentenceListener {
 public:
  virtual ~SentenceListener() = default;
  virtual void on_sentence(const char* text, int length) = 0;
};

// Tells two listeners, first then second.
class SentenceTee final : public SentenceListener {
 public:
  SentenceTee(SentenceListener& first, SentenceListener& second) : first_(first), second_(second) {}
  void on_sentence(const char* text, int length) override {
    first_.on_sentence(text, length);
    second_.on_sentence(text, length);
  }

 private:
  SentenceListener& first_;
  SentenceListener& second_;
};

}  // namespace bv
