#include "vevevadezi/vym/netsvc/mdns/mdns_datagrams.h"

namespace vym::netsvc {

MdnsDatagrams::MdnsDatagrams(uint16_t id, uint16_t flags) : id_(id), flags_(flags) {
  open();
}

DnsWriter *MdnsDatagrams::next() {
  if (writer_ == nullptr || writer_->failed())
    return nullptr;
  if (writer_->size() - kDnsHeaderSize > kMdnsSplitAt) {
    if (static_cast<int>(datagrams_.size()) >= kMdnsMaxDatagrams - 1)
      return nullptr;
    close();
    open();
  }
  return writer_.get();
}

MdnsSend MdnsDatagrams::finish(bool legacy) {
  close();
  MdnsSend send;
  send.legacy = legacy;
  if (failed_ || records_ == 0)
    return send;
  for (size_t i = 0; i + 1 < datagrams_.size(); i++)
    datagrams_[i][2] |= static_cast<uint8_t>(kDnsFlagTruncated >> 8);
  send.datagrams = std::move(datagrams_);
  return send;
}

void MdnsDatagrams::open() {
  buffer_.assign(kMdnsDatagramRoom, 0);
  writer_ = std::make_unique<DnsWriter>(buffer_.data(), buffer_.size());
}

void MdnsDatagrams::close() {
  if (writer_ == nullptr)
    return;
  if (writer_->failed())
    failed_ = true;
  records_ += writer_->count(DnsSection::Answer) + writer_->count(DnsSection::Authority) +
              writer_->count(DnsSection::Additional);
  writer_->writeHeader(id_, flags_);
  buffer_.resize(writer_->size());
  datagrams_.push_back(buffer_);
  writer_.reset();
}

} // namespace vym::netsvc
